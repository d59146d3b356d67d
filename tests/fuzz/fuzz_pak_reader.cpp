// fuzz_pak_reader.cpp -- the package reader on arbitrary package files (gzip or not): pak_dopen reads and checks
// the whole directory; every member of a sound package is then opened by stored name, base name and upper-case
// name and read by blocks and by lines, as start-up and the installation run read them. The reader must never
// read or write outside its buffers, whatever the bytes. An input whose leading gzip members carry the index of
// the indexed layout is read a second time with the CRC-32 of each such member made to match, so that the
// changes inside them reach the checks of the index and the reads behind it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <zlib.h>

#include <vector>

#include "pak.h"
#include "pak_format.h"

namespace {

// A file descriptor holding data, positioned at its start; -1 when none can be made.
int MemoryFile(const uint8_t *data, size_t size)
{
    int fd = memfd_create("pak", 0);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Reads a member the ways its callers do, with reads bounded so that a huge stated size cannot stall the run.
void ReadMember(_PAKFILE *a, const char *name, char *buf, int capacity)
{
    _PAKENTRY *h = pak_fopen(a, name, "rb");
    if (!h)
        return;
    int left = h->size < 4 * capacity ? h->size : 4 * capacity;
    while (left > 0 && !pak_feof(a, h)) {
        int n = left < capacity ? left : capacity;
        if (pak_fread(a, h, buf, n) < 0)
            break;
        left -= n;
    }
    pak_fclose(h);

    h = pak_fopen(a, name, "rb");
    for (int lines = 0; h && lines < 64 && !pak_feof(a, h); lines++)
        if (pak_fgets(a, h, buf, 128) == 0)
            break;
    pak_fclose(h);
}

// Recomputes the CRC-32 of every leading member of d that carries the index. Returns true when there was one.
bool FixIndexCrcs(std::vector<uint8_t> *d)
{
    size_t at = 0;
    bool any = false;
    while (d->size() - at >= PAK_IX_HEADER_SIZE) {
        uint8_t *m = d->data() + at;
        if (memcmp(m, PAK_IX_GZIP_HEADER, PAK_GZIP_FLG + 1) != 0 || m[PAK_IX_SUBFIELD] != PAK_IX_SI1 ||
            m[PAK_IX_SUBFIELD + 1] != PAK_IX_SI2)
            break;
        uint32_t length = pak_get_u32(m + PAK_IX_MEMBER_LENGTH);
        if (length < PAK_IX_HEADER_SIZE || length > d->size() - at)
            break;
        pak_put_u32(m + PAK_IX_CRC,
                    (uint32_t)crc32(0L, m + PAK_IX_MEMBER_LENGTH, (uInt)(length - PAK_IX_MEMBER_LENGTH)));
        any = true;
        at += length;
    }
    return any;
}

int Exercise(const uint8_t *data, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Exercise(data, size);
    std::vector<uint8_t> fixed(data, data + size);
    if (FixIndexCrcs(&fixed))
        Exercise(fixed.data(), fixed.size());
    return 0;
}

namespace {

// Opens data as a package and reads every member the ways the installer does, trapping on a broken invariant.
int Exercise(const uint8_t *data, size_t size)
{
    int fd = MemoryFile(data, size);
    if (fd < 0)
        return 0;
    _PAKFILE *a = pak_dopen(fd, "fuzz.pak");
    if (!a)
        return 0;
    const char *msg = nullptr;
    int err = pak_error(a, &msg);
    if (err != PAK_OK && (a->first || a->count != 0))
        __builtin_trap();  // a damaged archive must have no directory
    static char buf[65536];
    int seen = 0;
    for (_PAKENTRY *e = a->first; e && seen < 256; e = e->next, seen++) {
        if (!memchr(e->name, 0, sizeof e->name) || !pak_name_is_safe(e->name) || e->size < 0)
            __builtin_trap();  // pak_dopen let an entry through that breaks its own checks
        ReadMember(a, e->name, buf, (int)sizeof buf);
        const char *slash = strrchr(e->name, '\\');
        ReadMember(a, slash ? slash + 1 : e->name, buf, (int)sizeof buf);
        char upper[64];
        strcpy(upper, e->name);
        for (char *p = upper; *p; p++)
            if (*p >= 'a' && *p <= 'z')
                *p = (char)(*p - 'a' + 'A');
        ReadMember(a, upper, buf, (int)sizeof buf);
    }
    ReadMember(a, "install.dat", buf, (int)sizeof buf);
    pak_close(a);
    return 0;
}

}  // namespace
