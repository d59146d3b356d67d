/* pak.h -- the package reader: file-like access to the members of a package archive.
 *
 * The archive is read as one decompressed stream (gzip members in turn; a file without gzip magic is read as
 * it stands). An opened member is a window on that stream, positioned by seeking it: every member operation
 * moves the one shared read position. A name the package does not hold opens a file of that name on disk
 * instead (a loose file), so callers use one set of operations for both.
 *
 * Two back ends serve the same calls with the same results. A package in the indexed layout of pak_format.h is
 * opened from its members' headers alone: pak_open reads the index and checks the CRC-32 of every member's
 * compressed bytes, but inflates nothing; a member is inflated when a read reaches it, and worker threads
 * inflate the members that follow, so that reading in stored order uses every processor. Any other package
 * (one plain gzip member, members of another writer, the uncompressed archive) is read from its first byte:
 * pak_open inflates it whole once to find the entries, and reading backwards starts again from the beginning.
 *
 * Errors: pak_open checks the whole package as far as it can without inflating an indexed one (its CRCs,
 * its index, every entry header), so a damaged, truncated or unsafe package is known before any member is read.
 * A fault that only inflating shows (an indexed member whose data was built wrong) makes the read that reaches
 * it fail; pak_verify inflates everything beforehand. The reader keeps its error in the archive record; callers
 * test it with pak_error() and refuse the package. A damaged archive has no directory entries, so no caller can
 * walk a name that was never checked.
 */
#ifndef PAK_H
#define PAK_H

#include <stdint.h>
#include <stdio.h>

/* One directory entry and, as a copy, the handle of an opened member or loose file. One field per slot of the
   88-byte entry header, in the same order; the header itself is always parsed field by field. */
typedef struct _PAKENTRY {
    int32_t loose;            /* in a handle: 0 = package member, 1 = loose file; 0 in a directory entry */
    FILE *file;               /* a loose file's stream */
    char name[64];            /* stored name, ".\dir\file" (empty in a loose-file handle) */
    int32_t size;             /* data length; for a loose file its length when opened */
    int32_t offset;           /* offset of the data in the decompressed archive */
    int32_t position;         /* read position from the start of the data */
    struct _PAKENTRY *next;   /* next directory entry in stored order; unused in a handle */
} _PAKENTRY;

/* The reader's errors, kept in the archive record. */
enum {
    PAK_OK = 0,
    PAK_EDATA,     /* the gzip stream is not valid (bad header, bad deflate data) */
    PAK_ECRC,      /* a member's CRC-32 or length does not match its data */
    PAK_ETRUNC,    /* the stream ends before `count` entry headers or before an entry's data */
    PAK_EFORMAT,   /* a header breaks the layout: name without terminator, negative size, wrong offset */
    PAK_EUNSAFE,   /* a stored name is absolute, has a drive or stream colon, or a ".." component */
    PAK_EREAD      /* the package file could not be read */
};

/* How the package's bytes are laid out (see pak_format.h). */
enum {
    PAK_LAYOUT_NONE = 0,   /* nothing could be read */
    PAK_LAYOUT_RAW,        /* the uncompressed archive */
    PAK_LAYOUT_GZIP,       /* gzip members read in turn */
    PAK_LAYOUT_INDEXED     /* gzip members with the index of pak_format.h */
};

/* The decompressed archive with its read position (pak_stream.h). */
typedef struct PakStream PakStream;

/* An open archive. The first four fields correspond to the four slots of the 140-byte archive header. */
typedef struct _PAKFILE {
    PakStream *stream;        /* the package opened for decompressed reading; NULL when it could not be opened */
    char name[128];           /* archive name as stored; unused */
    int32_t count;            /* number of entries (0 when the archive is damaged) */
    _PAKENTRY *first;         /* first directory entry, NULL when there is none */

    /* The reader's own state. */
    int error;                /* PAK_OK or a PAK_E* code: the first fault found */
    char detail[192];         /* what is wrong, naming the entry, for messages */
    int64_t length;           /* bytes of the decompressed archive that the directory covers */
    int64_t trailing;         /* decompressed bytes behind the last entry (a count smaller than the entries) */
    int layout;               /* PAK_LAYOUT_* */
    int members;              /* the indexed layout: its gzip members */
    int ascending;            /* each entry's name is greater, byte by byte, than the one before: names unique */
    _PAKENTRY *hint;          /* where pak_fopen starts looking: the entry after the one it found last */
} _PAKFILE;

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the package file at path and reads its whole directory, checking the package as the header comment
   says. Returns a new archive, never NULL (NULL only if memory runs out); a missing or unopenable file gives an
   archive without entries, stream NULL and pak_error() PAK_EREAD, and a damaged one an archive without entries
   whose pak_error() says what is wrong. */
_PAKFILE *pak_open(const char *path);

/* As pak_open, on an open file descriptor positioned at the start of the package data; the archive owns fd
   from then on (pak_close closes it, and so does a failure here) and reads the package through it alone. name
   becomes the archive name when the stored one is empty. */
_PAKFILE *pak_dopen(int fd, const char *name);

/* Returns the archive's error code (PAK_OK when sound) and, when msg is not NULL, points *msg at a text that
   says what is wrong ("" when sound). */
int pak_error(const _PAKFILE *archive, const char **msg);

/* Frees every directory entry, stops the read-ahead threads, closes the stream if there is one, and frees the
   record. */
void pak_close(_PAKFILE *archive);

/* Reads the whole archive once, checking every member's data against its CRC-32 and, in the indexed layout,
   every header against its copy in the index. Returns pak_error() afterwards: PAK_OK when all is sound. Moves
   the shared read position. */
int pak_verify(_PAKFILE *archive);

/* Sets how many threads inflate the members that follow the one being read (the indexed layout only; other
   layouts are read on the caller's thread). 0: each member is inflated by the thread that reads it. By default
   one per processor, at most three. Returns nothing; values are clamped. */
void pak_set_readahead(_PAKFILE *archive, int threads);

/* Opens the member called name (lower-cased; found by base name, then by full stored name, first match in
   stored order) for reading, or, when the package holds no such member, when mode begins with 'w' or 'a', or
   archive is NULL or empty, the file of that name on disk. Returns a new handle, or NULL when name is longer
   than 127 characters or neither a member nor a file could be opened. */
_PAKENTRY *pak_fopen(_PAKFILE *archive, const char *name, const char *mode);

/* Reads count bytes at the handle's position into buffer; position then grows by count, whatever was
   delivered. Returns the number of bytes delivered, 0 for a NULL handle or a count below 1, -1 on a stream
   error (which is also recorded in the archive). */
int pak_fread(_PAKFILE *archive, _PAKENTRY *handle, void *buffer, int count);

/* Reads a line (at most capacity - 1 bytes, up to and including a line feed) into buffer from where the shared
   stream stands (a loose file: from its position), always terminating it; buffer holds "" when nothing could
   be read. position grows by the string's length, which is returned (0 for a NULL handle or capacity < 1). */
int pak_fgets(_PAKFILE *archive, _PAKENTRY *handle, char *buffer, int capacity);

/* Returns non-zero at the end of the data: for a member once position >= size, for a loose file once a read
   has run into the end of the file; 0 for a NULL handle or, for a member, a NULL archive. */
int pak_feof(_PAKFILE *archive, _PAKENTRY *handle);

/* Closes a loose file's stream and frees the handle; does nothing for NULL. */
void pak_fclose(_PAKENTRY *handle);

/* Returns 1 when a stored name stays inside the installation directory: not empty, not absolute, no drive or
   stream colon, and no component of dots and spaces other than "." (such as "..", which climbs, or "...", which
   Windows trims to ".."); either slash counts as a separator. Returns 0 otherwise. */
int pak_name_is_safe(const char *name);

#ifdef __cplusplus
}
#endif

#endif
