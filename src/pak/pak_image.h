/* pak_image.h -- locating the payload of an installer file, signed or not (layout in pak_format.h). */
#ifndef PAK_IMAGE_H
#define PAK_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef struct PakImageLayout {
    int64_t fileLength;      /* length of the whole file */
    int64_t imageLength;     /* I: the executable image, the first bytes of the file */
    int64_t payloadOffset;   /* where the payload starts (= imageLength) */
    uint32_t payloadLength;  /* P: the trailer's value; 0 for an uninstaller */
    int64_t trailerOffset;   /* where the 4-byte trailer lies */
    /* A signed file (certificate table named by the security directory); all 0 for an unsigned one. */
    int64_t certOffset;      /* where the certificate table starts */
    int64_t securityEntry;   /* file offset of the 8-byte security directory entry */
    int64_t checksumOffset;  /* file offset of the optional header's 4-byte CheckSum */
} PakImageLayout;

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the layout of the installer file open in f (binary mode), signed or not. Returns 0 and fills *out when
   the trailer is consistent; returns -1 and points *msg (when not NULL) at a reason when the file is shorter
   than a trailer, the payload length reaches past the file's start or is 2 GiB or more, or the file is signed
   but its certificate table does not end the file, overlaps the image or has no trailer before it. Leaves f's
   position undefined. */
int pak_image_layout(FILE *f, PakImageLayout *out, const char **msg);

/* Reads the PE headers of the file open in f. Returns 1 when they name a certificate table (a signed file), 0
   when they do not or f is no PE image, -1 when f cannot be read; stores in *imageEnd where the image's
   sections end (the end of the furthest section's raw data), or 0 when f is no PE image or its section table
   cannot be read. Leaves f's position undefined. */
int pak_pe_info(FILE *f, int64_t *imageEnd);

/* Undoes signing in a copy of a signed file's image: of the n bytes in buf, which were read from file offset
   at, clears those that belong to the security directory entry or the CheckSum field. Does nothing for an
   unsigned layout. */
void pak_image_unsign(unsigned char *buf, size_t n, int64_t at, const PakImageLayout *layout);

/* Adds the n bytes at p, read from an even file offset, to the running PE checksum sum (start with 0) and
   returns the new sum; only the last piece may have an odd length. */
uint32_t pak_pe_checksum_add(uint32_t sum, const unsigned char *p, size_t n);

/* Returns the PE CheckSum of a file of length bytes whose words added up to sum. */
uint32_t pak_pe_checksum_finish(uint32_t sum, int64_t length);

#ifdef __cplusplus
}
#endif

#endif
