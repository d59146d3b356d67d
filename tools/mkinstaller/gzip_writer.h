// gzip_writer.h -- writes one gzip member with the fixed header of pak_format.h, whatever the level.
#ifndef MKINSTALLER_GZIP_WRITER_H
#define MKINSTALLER_GZIP_WRITER_H

#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

// Compresses what is written to it into one gzip member on out: the 10-byte header PAK_GZIP_HEADER, raw
// deflate data, then the CRC-32 and length of the data. The header is written by hand because zlib's own
// gzip header varies its extra-flags byte with the level.
class GzipWriter {
public:
    // Starts the member at level 0-9 and writes its header; throws Failure when zlib or the write fails.
    GzipWriter(FILE *out, int level, const char *outName);
    ~GzipWriter();
    GzipWriter(const GzipWriter &) = delete;
    GzipWriter &operator=(const GzipWriter &) = delete;

    // Compresses n bytes; throws Failure when the output cannot be written.
    void Write(const void *data, size_t n);
    // Ends the member and writes its trailer. Returns the member's length in bytes; throws Failure on a
    // write error.
    uint64_t Finish();

    uint64_t bytesIn() const { return in_; }

private:
    void Drain(int flush);

    FILE *out_;
    const char *outName_;
    z_stream z_;
    uLong crc_;
    uint64_t in_ = 0;
    uint64_t written_ = 0;
    unsigned char buf_[1 << 16];
};

#endif
