// gzip_writer.h -- the two payload layouts of pak_format.h: one plain gzip member, or indexed members.
#ifndef MKINSTALLER_GZIP_WRITER_H
#define MKINSTALLER_GZIP_WRITER_H

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <vector>

#include "pak_format.h"

// Compresses the archive written to it into a payload on out. Headers (the archive header, entry headers) and
// entry data are written through separate calls, so that a layout can keep headers whole.
class PayloadWriter {
public:
    virtual ~PayloadWriter() {}
    // Writes n bytes of one header; throws Failure when the output cannot be written.
    virtual void WriteHeader(const void *data, size_t n) = 0;
    // Writes n bytes of entry data; throws Failure when the output cannot be written.
    virtual void WriteData(const void *data, size_t n) = 0;
    // Ends the payload. Returns its length in bytes; throws Failure on a write error.
    virtual uint64_t Finish() = 0;
    // Returns the archive bytes written so far.
    uint64_t bytesIn() const { return in_; }

protected:
    uint64_t in_ = 0;
};

// The plain layout: one gzip member on out, with the 10-byte header PAK_GZIP_HEADER, raw deflate data, then
// the CRC-32 and length of the data. The header is written by hand because zlib's own gzip header varies its
// extra-flags byte with the level.
class GzipWriter : public PayloadWriter {
public:
    // Starts the member at level 0-9 and writes its header; throws Failure when zlib or the write fails.
    GzipWriter(FILE *out, int level, const char *outName);
    ~GzipWriter() override;
    GzipWriter(const GzipWriter &) = delete;
    GzipWriter &operator=(const GzipWriter &) = delete;

    void WriteHeader(const void *data, size_t n) override { Write(data, n); }
    void WriteData(const void *data, size_t n) override { Write(data, n); }
    uint64_t Finish() override;

private:
    void Write(const void *data, size_t n);
    void Drain(int flush);

    FILE *out_;
    const char *outName_;
    z_stream z_;
    uLong crc_;
    uint64_t written_ = 0;
    unsigned char buf_[1 << 16];
};

// The indexed layout: the archive cut into members of at most memberSize (up to PAK_MEMBER_DATA_MAX) bytes,
// never inside a header, each an independent gzip member whose extra field indexes it. Members are compressed
// on up to `threads` threads at once; the output is the same whatever the number.
class IndexedWriter : public PayloadWriter {
public:
    IndexedWriter(FILE *out, int level, const char *outName, int threads, size_t memberSize = PAK_MEMBER_DATA_MAX);
    IndexedWriter(const IndexedWriter &) = delete;
    IndexedWriter &operator=(const IndexedWriter &) = delete;

    void WriteHeader(const void *data, size_t n) override;
    void WriteData(const void *data, size_t n) override;
    uint64_t Finish() override;
    // Returns the number of members written (after Finish).
    size_t members() const { return members_; }

private:
    struct Pending {
        std::vector<unsigned char> data;     // the member's archive bytes
        std::vector<unsigned char> copies;   // copies of the headers that begin in it
        std::vector<unsigned char> member;   // the compressed member
    };
    // Closes the member being filled and, when enough are waiting, compresses and writes them.
    void EndMember();
    // Compresses every waiting member and writes them in order.
    void Flush();

    FILE *out_;
    const char *outName_;
    int level_;
    size_t threads_;
    size_t memberSize_;
    std::vector<Pending> pending_;   // the last one is being filled
    uint64_t written_ = 0;
    size_t members_ = 0;
};

// Returns the compressed gzip member of the indexed layout for data and copies at level; throws Failure when
// zlib fails.
std::vector<unsigned char> CompressMember(const std::vector<unsigned char> &data,
                                          const std::vector<unsigned char> &copies, int level);

#endif
