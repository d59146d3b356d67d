// fuzz_pak_reader.cpp -- the package reader on arbitrary package files (gzip or not): pak_dopen reads and checks
// the whole directory; every member of a sound package is then opened by stored name, base name and upper-case
// name and read by blocks and by lines, as start-up and the installation run read them. The reader must never
// read or write outside its buffers, whatever the bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pak.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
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
