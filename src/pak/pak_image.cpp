// pak_image.cpp -- locating the payload of an installer file: the last four bytes are the payload length, or,
// in a signed file, the four bytes before the zero padding in front of the certificate table (pak_format.h).

#include "pak_image.h"
#include "pak_format.h"

#include <string.h>

namespace {

// Reads the n bytes at offset off of f, a file of len bytes, into buf. Returns false when they do not lie
// wholly inside the file or cannot be read.
bool ReadAt(FILE *f, int64_t len, int64_t off, unsigned char *buf, size_t n)
{
    if (off < 0 || off > len || (int64_t)n > len - off)
        return false;
    return fseek(f, (long)off, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

// What the PE headers say: the certificate table (size 0 when unsigned) and where the image's sections end
// (0 when the file is no PE image).
struct PeSigning {
    uint32_t certOffset = 0, certSize = 0;
    int64_t securityEntry = 0, checksumOffset = 0, imageEnd = 0;
};

// Reads the PE headers of f (len bytes) into *pe. Returns 0, with pe->certSize 0 when f is not a PE image or
// names no certificate table; returns -1 with *msg when it names one but its section table cannot be read.
int ReadPeSigning(FILE *f, int64_t len, PeSigning *pe, const char **msg)
{
    unsigned char b[PAK_PE_SECTION_SIZE];
    if (!ReadAt(f, len, 0, b, 2) || b[0] != 'M' || b[1] != 'Z' || !ReadAt(f, len, PAK_PE_LFANEW, b, 4))
        return 0;
    int64_t pe0 = pak_get_u32(b);
    if (!ReadAt(f, len, pe0, b, PAK_PE_OPT_HEADER + 2) || memcmp(b, "PE\0\0", 4) != 0)
        return 0;
    unsigned sections = pak_get_u16(b + PAK_PE_COFF_SECTIONS);
    unsigned optSize = pak_get_u16(b + PAK_PE_COFF_OPT_SIZE);
    unsigned magic = pak_get_u16(b + PAK_PE_OPT_HEADER);
    unsigned countAt, dirsAt;
    if (magic == PAK_PE_MAGIC_PE32) {
        countAt = PAK_PE32_OPT_DIR_COUNT;
        dirsAt = PAK_PE32_OPT_DIRS;
    } else if (magic == PAK_PE_MAGIC_PE32PLUS) {
        countAt = PAK_PE32PLUS_OPT_DIR_COUNT;
        dirsAt = PAK_PE32PLUS_OPT_DIRS;
    } else {
        return 0;
    }
    int64_t opt = pe0 + PAK_PE_OPT_HEADER;
    if (!ReadAt(f, len, opt + PAK_PE_OPT_SIZE_OF_HEADERS, b, 4))
        return 0;
    int64_t imageEnd = pak_get_u32(b);
    bool tableRead = true;
    int64_t table = opt + optSize;
    for (unsigned i = 0; i < sections && tableRead; i++) {
        tableRead = ReadAt(f, len, table + (int64_t)i * PAK_PE_SECTION_SIZE, b, PAK_PE_SECTION_SIZE);
        uint32_t size = pak_get_u32(b + PAK_PE_SECTION_RAW_SIZE);
        int64_t end = (int64_t)pak_get_u32(b + PAK_PE_SECTION_RAW_POINTER) + size;
        if (tableRead && size && end > imageEnd)
            imageEnd = end;
    }
    if (tableRead)
        pe->imageEnd = imageEnd;
    int64_t entry = opt + dirsAt + PAK_PE_DIR_SECURITY * PAK_PE_DIR_SIZE;
    if (optSize < dirsAt + (PAK_PE_DIR_SECURITY + 1) * PAK_PE_DIR_SIZE || !ReadAt(f, len, opt + countAt, b, 4) ||
        pak_get_u32(b) <= PAK_PE_DIR_SECURITY || !ReadAt(f, len, entry, b, PAK_PE_DIR_SIZE))
        return 0;
    pe->certOffset = pak_get_u32(b);
    pe->certSize = pak_get_u32(b + 4);
    if (pe->certSize == 0)
        return 0;
    pe->securityEntry = entry;
    pe->checksumOffset = opt + PAK_PE_OPT_CHECKSUM;
    if (!tableRead) {
        *msg = "the file is signed, but its PE section table lies outside the file";
        return -1;
    }
    return 0;
}

// Finds the trailer of a signed file (len bytes) in front of its certificate table, as pak_format.h describes.
// Returns the file offset of the trailer and stores P in *p; returns -1 with *msg when the file is damaged.
int64_t SignedTrailer(FILE *f, int64_t len, const PeSigning &pe, uint32_t *p, const char **msg)
{
    int64_t cert = pe.certOffset;
    if (cert + pe.certSize != len) {
        *msg = "the file is signed, but its certificate table does not end the file (the file was changed "
               "after signing, or it is cut short)";
        return -1;
    }
    if (cert < pe.imageEnd + PAK_TRAILER_SIZE) {
        *msg = "the file is signed, but its certificate table overlaps the executable image";
        return -1;
    }
    if (pe.securityEntry + PAK_PE_DIR_SIZE > pe.imageEnd || pe.checksumOffset + 4 > pe.imageEnd) {
        *msg = "the file is signed, but its PE headers lie outside its sections";
        return -1;
    }
    // The bytes before the table: up to 7 bytes of padding and the trailer, none of them inside the image.
    enum { kWindow = PAK_CERT_ALIGN - 1 + PAK_TRAILER_SIZE };
    unsigned char w[kWindow];
    int64_t from = cert - kWindow < pe.imageEnd ? pe.imageEnd : cert - kWindow;
    int n = (int)(cert - from);
    if (!ReadAt(f, len, from, w, (size_t)n)) {
        *msg = "the payload length cannot be read";
        return -1;
    }
    for (int pad = 0; pad < PAK_CERT_ALIGN && pad + PAK_TRAILER_SIZE <= n; pad++) {
        if (pad > 0 && w[n - pad] != 0)
            break;  // padding is zero bytes; a trailer cannot end further back
        int64_t at = cert - pad - PAK_TRAILER_SIZE;
        uint32_t value = pak_get_u32(w + (at - from));
        if ((int64_t)value == at - pe.imageEnd) {
            *p = value;
            return at;
        }
    }
    *msg = "the file is signed, but no payload length lies right before its certificate table";
    return -1;
}

}  // namespace

extern "C" int pak_pe_info(FILE *f, int64_t *imageEnd)
{
    *imageEnd = 0;
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long len = ftell(f);
    PeSigning pe;
    const char *msg = "";
    if (len < 0 || ReadPeSigning(f, len, &pe, &msg) != 0)
        return pe.certSize ? 1 : -1;
    *imageEnd = pe.imageEnd;
    return pe.certSize ? 1 : 0;
}

extern "C" int pak_image_layout(FILE *f, PakImageLayout *out, const char **msg)
{
    const char *dummy;
    if (!msg)
        msg = &dummy;
    *msg = "";
    memset(out, 0, sizeof *out);
    if (fseek(f, 0, SEEK_END) != 0) {
        *msg = "the file cannot be read";
        return -1;
    }
    long len = ftell(f);
    if (len < PAK_TRAILER_SIZE) {
        *msg = "the file is too short to hold a payload length";
        return -1;
    }
    PeSigning pe;
    if (ReadPeSigning(f, len, &pe, msg) != 0)
        return -1;
    uint32_t p;
    int64_t trailer;
    if (pe.certSize) {
        trailer = SignedTrailer(f, len, pe, &p, msg);
        if (trailer < 0)
            return -1;
    } else {
        unsigned char t[PAK_TRAILER_SIZE];
        trailer = len - PAK_TRAILER_SIZE;
        if (fseek(f, (long)trailer, SEEK_SET) != 0 || fread(t, 1, sizeof t, f) != sizeof t) {
            *msg = "the payload length cannot be read";
            return -1;
        }
        p = pak_get_u32(t);
        if ((int64_t)p > trailer) {
            *msg = "the payload length is larger than the file (truncated installer?)";
            return -1;
        }
    }
    if (p > PAK_MAX_LENGTH) {
        *msg = "the payload length is 2 GiB or more";
        return -1;
    }
    out->fileLength = len;
    out->trailerOffset = trailer;
    out->payloadLength = p;
    out->imageLength = trailer - (int64_t)p;
    out->payloadOffset = out->imageLength;
    if (pe.certSize) {
        out->certOffset = pe.certOffset;
        out->securityEntry = pe.securityEntry;
        out->checksumOffset = pe.checksumOffset;
    }
    return 0;
}

// Clears the bytes of [from, from + size) that fall into buf, which holds n file bytes from offset at.
static void ClearRange(unsigned char *buf, size_t n, int64_t at, int64_t from, int64_t size)
{
    int64_t lo = from > at ? from : at;
    int64_t hi = from + size < at + (int64_t)n ? from + size : at + (int64_t)n;
    if (lo < hi)
        memset(buf + (lo - at), 0, (size_t)(hi - lo));
}

extern "C" void pak_image_unsign(unsigned char *buf, size_t n, int64_t at, const PakImageLayout *layout)
{
    if (!layout->securityEntry)
        return;
    ClearRange(buf, n, at, layout->securityEntry, PAK_PE_DIR_SIZE);
    ClearRange(buf, n, at, layout->checksumOffset, 4);
}

extern "C" uint32_t pak_pe_checksum_add(uint32_t sum, const unsigned char *p, size_t n)
{
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
        sum += (uint32_t)p[i] | ((uint32_t)p[i + 1] << 8);
        sum = (sum & 0xffff) + (sum >> 16);
    }
    if (i < n) {
        sum += p[i];
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

extern "C" uint32_t pak_pe_checksum_finish(uint32_t sum, int64_t length)
{
    sum = (sum & 0xffff) + (sum >> 16);
    return (sum & 0xffff) + (uint32_t)length;
}
