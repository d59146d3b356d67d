/* pak_image.h -- locating the payload of an installer file (layout in pak_format.h). */
#ifndef PAK_IMAGE_H
#define PAK_IMAGE_H

#include <stdint.h>
#include <stdio.h>

typedef struct PakImageLayout {
    int64_t fileLength;      /* length of the whole file */
    int64_t imageLength;     /* I: the executable image, the first bytes of the file */
    int64_t payloadOffset;   /* where the payload starts (= imageLength) */
    uint32_t payloadLength;  /* P: the trailer's value; 0 for an uninstaller */
    int64_t trailerOffset;   /* where the 4-byte trailer lies */
} PakImageLayout;

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the layout of the installer file open in f (binary mode). Returns 0 and fills *out when the trailer is
   consistent; returns -1 and points *msg (when not NULL) at a reason when the file is shorter than a trailer or
   the payload length reaches past the file's start or is 2 GiB or more. Leaves f's position undefined. */
int pak_image_layout(FILE *f, PakImageLayout *out, const char **msg);

#ifdef __cplusplus
}
#endif

#endif
