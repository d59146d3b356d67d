// pak_stream.h -- the decompressed archive as a stream with a movable read position, behind which the reader
// keeps two back ends: a plain one for any package (one or several gzip members read in turn, or the
// uncompressed archive) and an indexed one for the indexed layout of pak_format.h (members found from their
// headers, inflated only when read, ahead of the reader on threads of their own).
#ifndef PAK_STREAM_H
#define PAK_STREAM_H

#include <stdint.h>

#include "pak_os.h"

struct PakStream {
    virtual ~PakStream() {}

    // Moves the read position to pos, an offset in the decompressed archive; the move happens on the next read.
    virtual void Seek(int64_t pos) = 0;
    // Returns the read position.
    virtual int64_t Tell() const = 0;
    // Points *data at the bytes that follow the read position and returns how many there are (at least 1);
    // returns 0 at the end of the archive and -1 on an error (error() says which). The bytes stay valid until
    // the next call of any other function.
    virtual long Peek(const unsigned char **data) = 0;
    // Moves the read position on by n of the bytes that Peek just returned.
    virtual void Consume(long n) = 0;
    // Reads up to n bytes from the read position into buf and moves it on by as many. Returns the count read
    // (fewer only at the end or on an error), or -1 when an error came before the first byte.
    virtual int64_t Read(void *buf, int64_t n);

    // The indexed back end: returns the copies of the archive header and the entry headers, in archive order,
    // and stores their length in *length; NULL for the plain back end.
    virtual const unsigned char *HeaderCopies(int64_t *length) const
    {
        *length = 0;
        return nullptr;
    }
    // Returns the number of gzip members the index lists (0 for the plain back end).
    virtual int Members() const { return 0; }
    // Sets how many threads inflate members ahead of the reader (indexed back end; 0: the reader's own thread
    // inflates each member when it is read).
    virtual void SetReadahead(int threads) { (void)threads; }
    // From now on checks every byte it inflates against its member's CRC-32 (the indexed back end, which
    // otherwise relies on the CRC-32 of the compressed bytes checked at opening; the plain one always checks).
    virtual void CheckData() {}
    // Returns 1 when the stream holds no gzip data (the file is the uncompressed archive).
    virtual int Raw() const { return 0; }

    // Returns the first fault found (a PAK_E* code, PAK_OK when none) and its text.
    int error() const { return error_; }
    const char *detail() const { return detail_; }

protected:
    // Records a fault unless one is recorded already.
    void Fail(int code, const char *text);
    // Forgets the recorded fault (after a rewind past a stream that was cut short).
    void ClearError()
    {
        error_ = 0;
        detail_[0] = 0;
    }

    int error_ = 0;
    char detail_[160] = "";
};

// Returns the plain back end reading file, which it takes over; NULL (file deleted) when memory runs out.
PakStream *pak_stream_plain(pak_os::File *file);

// Returns the indexed back end reading file, taking it over, when the file holds the indexed layout: every
// member carries the index and the copies in it are the archive's headers. A member that carries the index
// but is damaged (cut short, failing the CRC-32 of its bytes) gives the back end with that fault recorded, which
// reads nothing. Returns NULL and leaves file to the caller otherwise (including when memory runs out), and the
// caller reads it with the plain back end.
PakStream *pak_stream_indexed(pak_os::File *file);

#endif
