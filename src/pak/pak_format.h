/* pak_format.h -- the one owner of the installer's byte layouts.
 *
 * Installer file (all integers little-endian):
 *
 *   offset   length  content
 *   0        I       executable image (the stub), unchanged
 *   I        P       payload: gzip stream of the package archive
 *   I+P      4       PayloadLength = P, unsigned 32-bit. P = 0: an uninstaller (image + 00 00 00 00).
 *
 * Payload: one gzip member as a builder writes it (PAK_GZIP_HEADER, raw deflate data, CRC-32 and length of the
 * archive). Readers also accept several members one after another, or the uncompressed archive in its place.
 *
 * Package archive (the decompressed payload): a 140-byte archive header, then `count` entries, each an
 * 88-byte entry header immediately followed by `size` data bytes. Nothing lies between or after entries.
 *
 *   archive header (140 bytes)              entry header (88 bytes)
 *   0    4    stream   reserved, 0           0    4    loose     reserved, 0
 *   4    128  name     NUL-terminated        4    4    file      reserved, 0
 *   132  4    count    signed 32-bit         8    64   name      NUL-terminated, ".\dir\file", lower case
 *   136  4    first    reserved, 0           72   4    size      signed 32-bit
 *                                            76   4    offset    signed 32-bit: header offset + 88
 *                                            80   4    position  signed 32-bit, 0
 *                                            84   4    next      reserved, 0
 *
 * Reserved slots may hold anything in a stored archive; readers ignore them and writers store 0.
 * Fields are always parsed one by one with the helpers below, never by reading bytes into a struct.
 *
 * Signed installers. An Authenticode signing tool pads the file with zero bytes to a multiple of 8 and appends
 * the certificate table behind everything; the image's security directory (PE data directory 4, whose address
 * is a file offset, not an RVA) then names the table's offset and size. So in a signed file the trailer is not
 * the last four bytes:
 *
 *   0 image | I payload | I+P trailer | L 0-7 zero bytes | C certificate table, S bytes | C+S = end of file
 *
 * A reader finds it thus. A file that is not a PE image (no "MZ" header leading to "PE\0\0", or a PE header
 * too short to hold data directory 4) or whose security directory has size 0 is unsigned and read from its
 * last four bytes as above. Otherwise the table must end the file exactly (C + S = file length) and lie behind
 * the image proper, whose end E is the end of the furthest section's raw data (at least SizeOfHeaders): the
 * builder appends the payload right behind the stub, which has nothing behind its sections. The trailer then
 * ends at the one L in [C - 7, C] with zero bytes from L to C and read32(L - 4) = L - 4 - E, which is P.
 * No other L can satisfy this (a shifted read gives P >> 8k, never P + k), and zeros are never simply skipped:
 * a trailer's high bytes are often zero. A signed file that breaks any of this (table not at the end, table
 * overlapping the image, no such L) is damaged. Signing also rewrites the optional header's CheckSum; an
 * uninstaller copied from a signed installer gets the image as it was before signing: security directory
 * cleared, CheckSum recomputed (sum of the image's 16-bit words with end-around carry, CheckSum field taken
 * as 0, plus the image length).
 *
 *   PE field (little-endian)      at
 *   e_lfanew, u32                 0x3C of the MZ header
 *   signature "PE\0\0"            e_lfanew
 *   NumberOfSections, u16         e_lfanew + 6
 *   SizeOfOptionalHeader, u16     e_lfanew + 20
 *   optional header               e_lfanew + 24: Magic u16 (0x10B PE32, 0x20B PE32+), SizeOfHeaders u32 at
 *                                 60, CheckSum u32 at 64, NumberOfRvaAndSizes u32 at 92 / 108, data directories
 *                                 (8 bytes each: address, size) at 96 / 112
 *   section headers, 40 bytes     behind the optional header: SizeOfRawData u32 at 16, PointerToRawData at 20
 */
#ifndef PAK_FORMAT_H
#define PAK_FORMAT_H

#include <stdint.h>
#include <string.h>

enum {
    PAK_TRAILER_SIZE = 4,

    PAK_ARCHIVE_HEADER_SIZE = 140,
    PAK_AH_STREAM = 0,
    PAK_AH_NAME = 4,
    PAK_AH_NAME_SIZE = 128,
    PAK_AH_COUNT = 132,
    PAK_AH_FIRST = 136,

    PAK_ENTRY_HEADER_SIZE = 88,
    PAK_EH_LOOSE = 0,
    PAK_EH_FILE = 4,
    PAK_EH_NAME = 8,
    PAK_EH_NAME_SIZE = 64,
    PAK_EH_SIZE = 72,
    PAK_EH_OFFSET = 76,
    PAK_EH_POSITION = 80,
    PAK_EH_NEXT = 84,

    /* The longest stored name: 63 characters and the terminator. */
    PAK_MAX_NAME = PAK_EH_NAME_SIZE - 1,
    /* The longest name pak_fopen accepts: its working buffer holds 127 characters. */
    PAK_MAX_REQUEST = 127,

    /* Sizes, offsets and the payload length stay below 2^31 (they are read as signed 32-bit values). */
    PAK_MAX_LENGTH = 0x7fffffff,

    /* PE image headers, as far as locating a signed file's trailer needs them (offsets above). */
    PAK_PE_LFANEW = 0x3c,
    PAK_PE_COFF_SECTIONS = 6,
    PAK_PE_COFF_OPT_SIZE = 20,
    PAK_PE_OPT_HEADER = 24,
    PAK_PE_MAGIC_PE32 = 0x10b,
    PAK_PE_MAGIC_PE32PLUS = 0x20b,
    PAK_PE_OPT_SIZE_OF_HEADERS = 60,
    PAK_PE_OPT_CHECKSUM = 64,
    PAK_PE32_OPT_DIR_COUNT = 92,
    PAK_PE32_OPT_DIRS = 96,
    PAK_PE32PLUS_OPT_DIR_COUNT = 108,
    PAK_PE32PLUS_OPT_DIRS = 112,
    PAK_PE_DIR_SECURITY = 4,
    PAK_PE_DIR_SIZE = 8,
    PAK_PE_SECTION_SIZE = 40,
    PAK_PE_SECTION_RAW_SIZE = 16,
    PAK_PE_SECTION_RAW_POINTER = 20,
    /* Signing pads the file to a multiple of 8 before the certificate table. */
    PAK_CERT_ALIGN = 8,

    PAK_GZIP_HEADER_SIZE = 10,
    /* The gzip member trailer: CRC-32 of the uncompressed data, then its length modulo 2^32. */
    PAK_GZIP_TRAILER_SIZE = 8
};

/* The first two bytes of a gzip member; a payload without them is the uncompressed archive itself. */
static const unsigned char PAK_GZIP_MAGIC[2] = {0x1f, 0x8b};

/* The gzip member header a builder writes: magic, method 8 (deflate), no flags, modification time 0, extra
   flags 0, operating system 0x0B, as zlib's gzip writer produces it. */
static const unsigned char PAK_GZIP_HEADER[PAK_GZIP_HEADER_SIZE] = {0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                                    0x00, 0x00, 0x00, 0x00, 0x0b};

/* Reads a little-endian 16-bit unsigned integer from p. */
static inline uint16_t pak_get_u16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

/* Reads a little-endian 32-bit unsigned integer from p. */
static inline uint32_t pak_get_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Reads a little-endian 32-bit signed integer from p. */
static inline int32_t pak_get_i32(const unsigned char *p)
{
    return (int32_t)pak_get_u32(p);
}

/* Stores v at p as a little-endian 32-bit integer. */
static inline void pak_put_u32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

/* Fills h (PAK_ARCHIVE_HEADER_SIZE bytes) with an archive header as a writer stores it. */
static inline void pak_make_archive_header(unsigned char *h, const char *name, int32_t count)
{
    memset(h, 0, PAK_ARCHIVE_HEADER_SIZE);
    if (name)
        strncpy((char *)h + PAK_AH_NAME, name, PAK_AH_NAME_SIZE - 1);
    pak_put_u32(h + PAK_AH_COUNT, (uint32_t)count);
}

/* Fills h (PAK_ENTRY_HEADER_SIZE bytes) with an entry header as a writer stores it; name must be at most
   PAK_MAX_NAME characters (the bytes behind the terminator are zero). */
static inline void pak_make_entry_header(unsigned char *h, const char *name, int32_t size, int32_t offset)
{
    memset(h, 0, PAK_ENTRY_HEADER_SIZE);
    strncpy((char *)h + PAK_EH_NAME, name, PAK_MAX_NAME);
    pak_put_u32(h + PAK_EH_SIZE, (uint32_t)size);
    pak_put_u32(h + PAK_EH_OFFSET, (uint32_t)offset);
}

#endif
