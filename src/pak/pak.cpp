// pak.cpp -- the package reader (see pak.h; byte layouts in pak_format.h, back ends in pak_stream.h).

#include "pak.h"
#include "pak_format.h"
#include "pak_os.h"
#include "pak_stream.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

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

// Turns the stream's fault into the archive's error; returns 1 when there was one.
int TakeStreamError(_PAKFILE *a)
{
    if (!a->stream || a->stream->error() == PAK_OK)
        return 0;
    SetError(a, a->stream->error(), a->stream->detail());
    return 1;
}

// Moves the stream on by up to n bytes, reading them. Returns the count passed (fewer at the end of the
// archive), -1 on an error.
int64_t Skip(PakStream *s, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        const unsigned char *data;
        long have = s->Peek(&data);
        if (have < 0)
            return -1;
        if (have == 0)
            break;
        long take = (int64_t)have < n - done ? have : (long)(n - done);
        s->Consume(take);
        done += take;
    }
    return done;
}

// Where the directory walk finds the headers: in the stream itself, whose entry data it reads and passes over,
// or, in the indexed layout, in the index's copies (the back end has checked that they lie where they say).
class HeaderReader {
public:
    explicit HeaderReader(PakStream *s) : s_(s) { copies_ = s->HeaderCopies(&length_); }
    bool indexed() const { return copies_ != nullptr; }

    // Reads n header bytes into buf. Returns the count read (fewer at the end), -1 on an error.
    int64_t Header(unsigned char *buf, int n)
    {
        if (!copies_)
            return s_->Read(buf, n);
        int64_t take = length_ - at_ < n ? length_ - at_ : n;
        memcpy(buf, copies_ + at_, (size_t)take);
        at_ += take;
        return take;
    }

    // Passes over n bytes of entry data. Returns the count passed, -1 on an error.
    int64_t Data(int64_t n) { return copies_ ? n : Skip(s_, n); }

private:
    PakStream *s_;
    const unsigned char *copies_;
    int64_t length_ = 0;
    int64_t at_ = 0;
};

void FreeEntries(_PAKFILE *a)
{
    _PAKENTRY *e = a->first;
    while (e) {
        _PAKENTRY *next = e->next;
        free(e);
        e = next;
    }
    a->first = NULL;
    a->hint = NULL;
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
        snprintf(text, sizeof text, "\"%s\" has offset %ld, its data lies at %.0f", name, (long)offset,
                 (double)(headerOffset + PAK_ENTRY_HEADER_SIZE));
        SetEntryError(a, PAK_EFORMAT, index, text);
        return 0;
    }
    return 1;
}

// Reads the archive header and every entry header, building the directory; with the plain back end it reads
// on to the end of the stream, so that every member's CRC is checked and trailing bytes are seen.
void ReadDirectory(_PAKFILE *a)
{
    HeaderReader reader(a->stream);
    unsigned char header[PAK_ARCHIVE_HEADER_SIZE] = {0};
    int64_t got = reader.Header(header, sizeof header);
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

    int64_t pos = PAK_ARCHIVE_HEADER_SIZE;
    _PAKENTRY **link = &a->first;
    const _PAKENTRY *previous = NULL;
    a->ascending = 1;
    for (int32_t i = 0; i < a->count; i++) {
        unsigned char h[PAK_ENTRY_HEADER_SIZE];
        int64_t n = reader.Header(h, sizeof h);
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
        if (previous && strcmp(previous->name, e->name) >= 0)
            a->ascending = 0;
        previous = e;
        *link = e;
        link = &e->next;

        n = reader.Data(e->size);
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
    if (a->error == PAK_OK && !reader.indexed()) {
        int64_t n = Skip(a->stream, INT64_MAX);
        if (n > 0)
            a->trailing = n;
        TakeStreamError(a);
    }
}

// Returns a new archive read from file (taken over; NULL for none), with its directory and its error.
_PAKFILE *OpenArchive(pak_os::File *file)
{
    _PAKFILE *a = (_PAKFILE *)calloc(1, sizeof *a);
    if (!a) {
        delete file;
        return NULL;
    }
    if (!file)
        return a;
    a->stream = pak_stream_indexed(file);
    if (a->stream) {
        a->layout = PAK_LAYOUT_INDEXED;
        a->members = a->stream->Members();
        if (TakeStreamError(a))
            return a;
    } else {
        a->stream = pak_stream_plain(file);
        if (!a->stream) {
            SetError(a, PAK_EREAD, "out of memory");
            return a;
        }
    }
    ReadDirectory(a);
    if (a->layout != PAK_LAYOUT_INDEXED)
        a->layout = a->stream->Raw() ? PAK_LAYOUT_RAW : PAK_LAYOUT_GZIP;
    if (a->error != PAK_OK) {
        FreeEntries(a);
        a->count = 0;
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
    pak_os::File *file = new pak_os::File;
    errno = 0;
    if (!path || !file->Open(path)) {
        int e = path ? errno : ENOENT;
        delete file;
        _PAKFILE *a = OpenArchive(NULL);
        if (a) {
            char text[sizeof a->detail];
            snprintf(text, sizeof text, "the package file %.120s cannot be opened (%s)", path ? path : "(none)",
                     strerror(e));
            SetError(a, PAK_EREAD, text);
        }
        return a;
    }
    return OpenArchive(file);
}

_PAKFILE *pak_dopen(int fd, const char *name)
{
    pak_os::File *file = new pak_os::File;
    if (!file->Adopt(fd)) {
        delete file;
        file = NULL;
    }
    _PAKFILE *a = OpenArchive(file);
    if (!a)
        return NULL;
    if (!a->stream)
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
    delete archive->stream;
    free(archive);
}

int pak_verify(_PAKFILE *archive)
{
    if (!archive)
        return PAK_OK;
    if (archive->error == PAK_OK && archive->layout == PAK_LAYOUT_INDEXED) {
        archive->stream->CheckData();
        archive->stream->Seek(0);
        Skip(archive->stream, INT64_MAX);
        TakeStreamError(archive);
    }
    return archive->error;
}

void pak_set_readahead(_PAKFILE *archive, int threads)
{
    if (archive && archive->stream)
        archive->stream->SetReadahead(threads);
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
        // The first entry whose name, or the part of it after its last backslash, is the one asked for. A name
        // with a backslash can only be an entry's whole name, and when the names ascend that entry is the only
        // one: the search may then start where the last one ended and wrap round, which makes opening every
        // entry in stored order (an installation) linear instead of quadratic.
        _PAKENTRY *start = archive->first;
        if (archive->ascending && archive->hint && strchr(want, '\\'))
            start = archive->hint;
        _PAKENTRY *e = start;
        do {
            const char *slash = strrchr(e->name, '\\');
            const char *base = slash ? slash + 1 : e->name;
            if (strcmp(base, want) == 0 || strcmp(e->name, want) == 0) {
                archive->hint = e->next;
                _PAKENTRY *h = (_PAKENTRY *)malloc(sizeof *h);
                if (!h)
                    return NULL;
                *h = *e;
                h->loose = 0;
                h->position = 0;
                h->next = NULL;
                if (archive->stream)
                    archive->stream->Seek((int64_t)e->offset + e->position);
                return h;
            }
            e = e->next ? e->next : archive->first;
        } while (e != start);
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
        archive->stream->Seek((int64_t)handle->offset + handle->position);
        got = (int)archive->stream->Read(buffer, count);
        TakeStreamError(archive);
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
        // Byte after byte from where the stream stands, up to and including a line feed.
        int len = 0;
        while (len < capacity - 1) {
            const unsigned char *data;
            long have = archive->stream->Peek(&data);
            if (have <= 0)
                break;
            long room = capacity - 1 - len;
            if (have > room)
                have = room;
            const unsigned char *lf = (const unsigned char *)memchr(data, '\n', (size_t)have);
            long take = lf ? (long)(lf - data) + 1 : have;
            memcpy(buffer + len, data, (size_t)take);
            archive->stream->Consume(take);
            len += (int)take;
            if (lf)
                break;
        }
        buffer[len] = 0;
        TakeStreamError(archive);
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
