/* pak_format.h -- the one owner of the installer's byte layouts.
 *
 * Installer file (all integers little-endian):
 *
 *   offset   length  content
 *   0        I       executable image (the stub), unchanged
 *   I        P       payload: gzip stream of the package archive
 *   I+P      4       PayloadLength = P, unsigned 32-bit. P = 0: an uninstaller (image + 00 00 00 00).
 *
 * Payload: a gzip stream of the archive (RFC 1952). Readers accept one member or several one after another (read
 * as one continuous archive; bytes behind the last member that do not start a member are ignored), or the
 * uncompressed archive in place of the stream. A builder writes one of two layouts:
 *
 *   plain    one member: PAK_GZIP_HEADER, raw deflate data, CRC-32 and length of the whole archive.
 *   indexed  a series of independent members, each at most PAK_MEMBER_DATA_MAX archive bytes, each carrying in
 *            its header's extra field (FLG.FEXTRA) one subfield PAK_IX_SI1 PAK_IX_SI2 that indexes it:
 *
 *     member offset  length  content
 *     0     10    1F 8B 08 04 (FEXTRA only) 00 00 00 00 00 0B            gzip header
 *     10    2     XLEN = 4 + LEN                                        gzip extra field length
 *     12    2     'I' 'P'                                               subfield ID
 *     14    2     LEN = 12 + length of the copies                       subfield length
 *     16    4     CRC-32 of the member's bytes from offset 20 to its end (damage is found before inflating)
 *     20    4     member length: its bytes from offset 0 to the end of its gzip trailer
 *     24    4     its archive bytes (= its ISIZE), 1 .. PAK_MEMBER_DATA_MAX
 *     28    ...   copies of the headers that begin in the member, in order: the archive header (first member
 *                 only), then 88-byte entry headers. A header never spans two members.
 *     16+LEN      raw deflate data; then CRC-32 and length of the member's archive bytes (gzip trailer)
 *
 *   Every gzip reader reads the indexed layout as one stream of the same archive bytes (it skips the extra
 *   field). A reader that knows the subfield finds every member and the whole directory by reading headers
 *   only, and inflates just the members it needs, on as many threads as it likes. A payload whose members do
 *   not all carry a consistent index is read as a plain gzip stream.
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
    PAK_GZIP_TRAILER_SIZE = 8,
    /* Byte 3 of a gzip header: its flags; bit 2 says an extra field follows the 10 fixed bytes. */
    PAK_GZIP_FLG = 3,
    PAK_GZIP_FEXTRA = 0x04,

    /* The indexed layout: offsets within a member (see above). */
    PAK_IX_SI1 = 'I',
    PAK_IX_SI2 = 'P',
    PAK_IX_XLEN = 10,
    PAK_IX_SUBFIELD = 12,
    PAK_IX_LEN = 14,
    PAK_IX_CRC = 16,
    PAK_IX_MEMBER_LENGTH = 20,
    PAK_IX_DATA_LENGTH = 24,
    PAK_IX_COPIES = 28,
    /* The fixed part of an indexed member's header, up to its copies. */
    PAK_IX_HEADER_SIZE = PAK_IX_COPIES,
    /* The subfield's own fields before the copies (CRC, member length, data length). */
    PAK_IX_FIELDS_SIZE = PAK_IX_COPIES - PAK_IX_CRC,
    /* The most bytes of copies one member carries: XLEN = 4 + LEN must fit 16 bits. */
    PAK_IX_COPIES_MAX = 0xffff - 4 - PAK_IX_FIELDS_SIZE,
    /* The most archive bytes in one member, and the longest member a reader accepts (deflate never grows data
       by more than a few bytes per 16 KB; the rest is the header with its copies and the trailer). */
    PAK_MEMBER_DATA_MAX = 1 << 20,
    PAK_MEMBER_LENGTH_MAX = PAK_MEMBER_DATA_MAX + (PAK_MEMBER_DATA_MAX >> 6) + PAK_IX_HEADER_SIZE +
                            PAK_IX_COPIES_MAX + PAK_GZIP_TRAILER_SIZE
};

/* The first two bytes of a gzip member; a payload without them is the uncompressed archive itself. */
static const unsigned char PAK_GZIP_MAGIC[2] = {0x1f, 0x8b};

/* The gzip member header a builder writes: magic, method 8 (deflate), no flags, modification time 0, extra
   flags 0, operating system 0x0B, as zlib's gzip writer produces it. */
static const unsigned char PAK_GZIP_HEADER[PAK_GZIP_HEADER_SIZE] = {0x1f, 0x8b, 0x08, 0x00, 0x00,
                                                                    0x00, 0x00, 0x00, 0x00, 0x0b};

/* The fixed bytes of an indexed member's gzip header: as PAK_GZIP_HEADER with FLG = FEXTRA. */
static const unsigned char PAK_IX_GZIP_HEADER[PAK_GZIP_HEADER_SIZE] = {0x1f, 0x8b, 0x08, PAK_GZIP_FEXTRA, 0x00,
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

/* Stores v at p as a little-endian 16-bit integer. */
static inline void pak_put_u16(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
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

/* Fills h (PAK_IX_HEADER_SIZE bytes) with the fixed part of an indexed member's header for copies bytes of
   header copies; the CRC, member length and data length fields are stored by the caller once known. */
static inline void pak_make_member_header(unsigned char *h, uint32_t copies)
{
    memcpy(h, PAK_IX_GZIP_HEADER, PAK_GZIP_HEADER_SIZE);
    pak_put_u16(h + PAK_IX_XLEN, 4 + PAK_IX_FIELDS_SIZE + copies);
    h[PAK_IX_SUBFIELD] = PAK_IX_SI1;
    h[PAK_IX_SUBFIELD + 1] = PAK_IX_SI2;
    pak_put_u16(h + PAK_IX_LEN, PAK_IX_FIELDS_SIZE + copies);
    memset(h + PAK_IX_CRC, 0, PAK_IX_FIELDS_SIZE);
}

#endif
