// pak.cpp -- the package reader (see pak.h; byte layouts in pak_format.h).

#include "pak.h"
#include "pak_format.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const int kSkipChunk = 64 * 1024;

// Moves a handle's position on by count, stopping at the largest value rather than wrapping around.
void Advance(_PAKENTRY *h, int count)
{
    int64_t p = (int64_t)h->position + count;
    h->position = p > PAK_MAX_LENGTH ? PAK_MAX_LENGTH : (int32_t)p;
}

// Records the first fault found in the archive; later faults keep the first one's message.
void SetError(_PAKFILE *a, int code, const char *detail)
{
    if (a->error != PAK_OK)
        return;
    a->error = code;
    strncpy(a->detail, detail, sizeof a->detail - 1);
    a->detail[sizeof a->detail - 1] = 0;
}

// Records a fault that names the entry it was found in.
void SetEntryError(_PAKFILE *a, int code, int index, const char *what)
{
    char text[sizeof a->detail];
    snprintf(text, sizeof text, "entry %d: %s", index + 1, what);
    SetError(a, code, text);
}

// Returns 1 when text ends with tail. zlib's messages start with the file's path, so only their end is looked at.
int EndsWith(const char *text, const char *tail)
{
    size_t n = strlen(text), m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

// Turns the stream's zlib error into the archive's error; returns 1 when there was one.
int TakeStreamError(_PAKFILE *a)
{
    int code = Z_OK;
    const char *msg = gzerror(a->stream, &code);
    if (code == Z_OK || code == Z_STREAM_END)
        return 0;
    char text[sizeof a->detail];
    if (code == Z_BUF_ERROR) {
        snprintf(text, sizeof text, "the compressed stream is cut short (%s)", msg);
        SetError(a, PAK_ETRUNC, text);
    } else if (code == Z_DATA_ERROR && (EndsWith(msg, "incorrect data check") ||
                                        EndsWith(msg, "incorrect length check"))) {
        snprintf(text, sizeof text, "the compressed data fails its check (%s)", msg);
        SetError(a, PAK_ECRC, text);
    } else if (code == Z_DATA_ERROR) {
        snprintf(text, sizeof text, "the compressed stream is damaged (%s)", msg);
        SetError(a, PAK_EDATA, text);
    } else {
        snprintf(text, sizeof text, "the package cannot be read (%s)", msg);
        SetError(a, PAK_EREAD, text);
    }
    return 1;
}

// Reads up to len bytes from the stream, as many as it delivers. Returns the count delivered, -1 on error.
int64_t ReadFully(gzFile stream, unsigned char *buf, int64_t len)
{
    int64_t got = 0;
    while (got < len) {
        unsigned want = (unsigned)((len - got) > kSkipChunk ? kSkipChunk : (len - got));
        int n = gzread(stream, buf + got, want);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Reads and discards len bytes. Returns the count skipped, -1 on error.
int64_t Skip(gzFile stream, unsigned char *scratch, int64_t len)
{
    int64_t done = 0;
    while (done < len) {
        int64_t step = len - done > kSkipChunk ? kSkipChunk : len - done;
        int64_t n = ReadFully(stream, scratch, step);
        if (n < 0)
            return -1;
        done += n;
        if (n < step)
            break;
    }
    return done;
}

void FreeEntries(_PAKFILE *a)
{
    _PAKENTRY *e = a->first;
    while (e) {
        _PAKENTRY *next = e->next;
        free(e);
        e = next;
    }
    a->first = NULL;
}

// Checks one parsed entry header against the layout rules; records the fault and returns 0 when it breaks one.
int CheckEntry(_PAKFILE *a, const unsigned char *h, int index, int64_t headerOffset)
{
    if (memchr(h + PAK_EH_NAME, 0, PAK_EH_NAME_SIZE) == NULL) {
        SetEntryError(a, PAK_EFORMAT, index, "the name has no terminator within its 64 bytes");
        return 0;
    }
    const char *name = (const char *)h + PAK_EH_NAME;
    char text[160];
    if (!pak_name_is_safe(name)) {
        snprintf(text, sizeof text, "unsafe name \"%s\" (absolute, drive or \"..\")", name);
        SetEntryError(a, PAK_EUNSAFE, index, text);
        return 0;
    }
    int32_t size = pak_get_i32(h + PAK_EH_SIZE);
    int32_t offset = pak_get_i32(h + PAK_EH_OFFSET);
    if (size < 0) {
        snprintf(text, sizeof text, "\"%s\" has a negative size %ld", name, (long)size);
        SetEntryError(a, PAK_EFORMAT, index, text);
        return 0;
    }
    if ((int64_t)offset != headerOffset + PAK_ENTRY_HEADER_SIZE) {
        snprintf(text, sizeof text, "\"%s\" has offset %ld, its data lies at %lld", name, (long)offset,
                 (long long)(headerOffset + PAK_ENTRY_HEADER_SIZE));
        SetEntryError(a, PAK_EFORMAT, index, text);
        return 0;
    }
    return 1;
}

// Reads the archive header and walks every entry to the end of the stream, building the directory.
void ReadDirectory(_PAKFILE *a)
{
    unsigned char header[PAK_ARCHIVE_HEADER_SIZE] = {0};
    int64_t got = ReadFully(a->stream, header, sizeof header);
    if (got < 0 || (got > 0 && got < (int64_t)sizeof header)) {
        if (!TakeStreamError(a))
            SetError(a, PAK_ETRUNC, "the archive header is cut short");
        return;
    }
    if (got == 0) {
        // An empty stream: no header at all. A zero header would read as "no entries"; say what it is.
        if (!TakeStreamError(a))
            SetError(a, PAK_ETRUNC, "the package is empty");
        return;
    }
    memcpy(a->name, header + PAK_AH_NAME, PAK_AH_NAME_SIZE);
    a->name[sizeof a->name - 1] = 0;
    a->count = pak_get_i32(header + PAK_AH_COUNT);

    unsigned char *scratch = (unsigned char *)malloc(kSkipChunk);
    if (!scratch) {
        SetError(a, PAK_EREAD, "out of memory");
        return;
    }
    int64_t pos = PAK_ARCHIVE_HEADER_SIZE;
    _PAKENTRY **link = &a->first;
    for (int32_t i = 0; i < a->count; i++) {
        unsigned char h[PAK_ENTRY_HEADER_SIZE];
        int64_t n = ReadFully(a->stream, h, sizeof h);
        if (n != (int64_t)sizeof h) {
            if (!TakeStreamError(a))
                SetEntryError(a, PAK_ETRUNC, (int)i, "the stream ends before this entry's header (count too large?)");
            break;
        }
        if (!CheckEntry(a, h, (int)i, pos))
            break;
        _PAKENTRY *e = (_PAKENTRY *)calloc(1, sizeof *e);
        if (!e) {
            SetError(a, PAK_EREAD, "out of memory");
            break;
        }
        memcpy(e->name, h + PAK_EH_NAME, PAK_EH_NAME_SIZE);
        e->size = pak_get_i32(h + PAK_EH_SIZE);
        e->offset = pak_get_i32(h + PAK_EH_OFFSET);
        e->position = pak_get_i32(h + PAK_EH_POSITION);
        *link = e;
        link = &e->next;

        n = Skip(a->stream, scratch, e->size);
        if (n != e->size) {
            if (!TakeStreamError(a)) {
                char text[160];
                snprintf(text, sizeof text, "the stream ends inside the data of \"%s\"", e->name);
                SetEntryError(a, PAK_ETRUNC, (int)i, text);
            }
            break;
        }
        pos += PAK_ENTRY_HEADER_SIZE + (int64_t)e->size;
    }
    a->length = pos;
    // Read on to the end of the stream, so that the last member's CRC is checked and trailing bytes are seen.
    if (a->error == PAK_OK) {
        int64_t n;
        while ((n = ReadFully(a->stream, scratch, kSkipChunk)) > 0)
            a->trailing += n;
        TakeStreamError(a);
    }
    free(scratch);
}

_PAKFILE *OpenStream(gzFile stream)
{
    _PAKFILE *a = (_PAKFILE *)calloc(1, sizeof *a);
    if (!a) {
        if (stream)
            gzclose_r(stream);
        return NULL;
    }
    a->stream = stream;
    if (stream) {
        gzbuffer(stream, 64 * 1024);
        ReadDirectory(a);
        if (a->error != PAK_OK) {
            FreeEntries(a);
            a->count = 0;
        }
    }
    return a;
}

// Returns 1 when the component [s, s+len) is made of dots and spaces only (Windows trims trailing dots and
// spaces, so "..", ". ." and "... " all climb or vanish) and is not the single ".".
int IsDotComponent(const char *s, size_t len)
{
    if (len == 1 && s[0] == '.')
        return 0;
    if (len == 0)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (s[i] != '.' && s[i] != ' ')
            return 0;
    return 1;
}

}  // namespace

extern "C" {

int pak_name_is_safe(const char *name)
{
    if (!name || !name[0])
        return 0;
    if (name[0] == '\\' || name[0] == '/')
        return 0;
    if (strchr(name, ':'))
        return 0;
    const char *s = name;
    while (*s) {
        size_t len = strcspn(s, "\\/");
        if (IsDotComponent(s, len))
            return 0;
        s += len;
        if (*s)
            s++;
    }
    return 1;
}

_PAKFILE *pak_open(const char *path)
{
    _PAKFILE *a = OpenStream(path ? gzopen(path, "rb") : NULL);
    if (a && !a->stream) {
        char text[sizeof a->detail];
        snprintf(text, sizeof text, "the package file %.120s cannot be opened (%s)", path ? path : "(none)",
                 strerror(errno));
        SetError(a, PAK_EREAD, text);
    }
    return a;
}

_PAKFILE *pak_dopen(int fd, const char *name)
{
    gzFile stream = gzdopen(fd, "rb");
    if (!stream && fd >= 0)
        close(fd);
    _PAKFILE *a = OpenStream(stream);
    if (!a)
        return NULL;
    if (!stream)
        SetError(a, PAK_EREAD, "the package cannot be read (no stream on the descriptor)");
    if (name && !a->name[0])
        strncpy(a->name, name, sizeof a->name - 1);
    return a;
}

int pak_error(const _PAKFILE *archive, const char **msg)
{
    if (msg)
        *msg = archive ? archive->detail : "";
    return archive ? archive->error : PAK_OK;
}

void pak_close(_PAKFILE *archive)
{
    if (!archive)
        return;
    FreeEntries(archive);
    if (archive->stream)
        gzclose_r(archive->stream);
    free(archive);
}

_PAKENTRY *pak_fopen(_PAKFILE *archive, const char *name, const char *mode)
{
    if (!name || !mode || strlen(name) > PAK_MAX_REQUEST)
        return NULL;
    char want[PAK_MAX_REQUEST + 1];
    strcpy(want, name);
    for (char *p = want; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = (char)(*p - 'A' + 'a');

    if (mode[0] != 'w' && mode[0] != 'a' && archive && archive->first) {
        for (_PAKENTRY *e = archive->first; e; e = e->next) {
            const char *slash = strrchr(e->name, '\\');
            const char *base = slash ? slash + 1 : e->name;
            if (strcmp(base, want) == 0 || strcmp(e->name, want) == 0) {
                _PAKENTRY *h = (_PAKENTRY *)malloc(sizeof *h);
                if (!h)
                    return NULL;
                *h = *e;
                h->loose = 0;
                h->position = 0;
                h->next = NULL;
                if (archive->stream)
                    gzseek(archive->stream, (z_off_t)e->offset + e->position, SEEK_SET);
                return h;
            }
        }
    }

    _PAKENTRY *h = (_PAKENTRY *)calloc(1, sizeof *h);
    if (!h)
        return NULL;
    h->loose = 1;
    h->file = fopen(want, mode);
    if (!h->file) {
        free(h);
        return NULL;
    }
    if (fseek(h->file, 0, SEEK_END) == 0) {
        long len = ftell(h->file);
        h->size = len > 0x7fffffffL ? 0x7fffffff : (int32_t)len;
    }
    fseek(h->file, 0, SEEK_SET);
    return h;
}

int pak_fread(_PAKFILE *archive, _PAKENTRY *handle, void *buffer, int count)
{
    if (!handle || count < 1)
        return 0;
    int got = 0;
    if (handle->loose) {
        if (handle->file && fseek(handle->file, handle->position, SEEK_SET) == 0)
            got = (int)fread(buffer, 1, (size_t)count, handle->file);
    } else if (archive && archive->stream) {
        if (gzseek(archive->stream, (z_off_t)handle->offset + handle->position, SEEK_SET) < 0) {
            TakeStreamError(archive);
            got = -1;
        } else {
            got = gzread(archive->stream, buffer, (unsigned)count);
            if (got < 0)
                TakeStreamError(archive);
        }
    }
    Advance(handle, count);
    return got;
}

int pak_fgets(_PAKFILE *archive, _PAKENTRY *handle, char *buffer, int capacity)
{
    if (!handle || !buffer || capacity < 1)
        return 0;
    if (handle->loose) {
        if (!handle->file || !fgets(buffer, capacity, handle->file))
            buffer[0] = 0;
    } else {
        if (!archive || !archive->stream) {
            buffer[0] = 0;
            return 0;
        }
        if (!gzgets(archive->stream, buffer, capacity))
            buffer[0] = 0;
    }
    int len = (int)strlen(buffer);
    Advance(handle, len);
    return len;
}

int pak_feof(_PAKFILE *archive, _PAKENTRY *handle)
{
    if (!handle)
        return 0;
    if (handle->loose)
        return handle->file ? feof(handle->file) != 0 : 1;
    if (!archive)
        return 0;
    return handle->position >= handle->size;
}

void pak_fclose(_PAKENTRY *handle)
{
    if (!handle)
        return;
    if (handle->loose && handle->file)
        fclose(handle->file);
    free(handle);
}

}  // extern "C"
