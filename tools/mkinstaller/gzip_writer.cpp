// gzip_writer.cpp -- one gzip member: fixed header, raw deflate, CRC-32 and length.

#include "gzip_writer.h"

#include "failure.h"
#include "pak_format.h"

#include <errno.h>
#include <string.h>

namespace {

// Writes n bytes to out; throws Failure naming the file on a short write.
void WriteAll(FILE *out, const void *data, size_t n, const char *name)
{
    if (n && fwrite(data, 1, n, out) != n)
        throw Refusal(std::string(name) + ": cannot write: " + strerror(errno));
}

}  // namespace

GzipWriter::GzipWriter(FILE *out, int level, const char *outName) : out_(out), outName_(outName)
{
    memset(&z_, 0, sizeof z_);
    // Negative window bits: raw deflate, no zlib or gzip wrapper of zlib's own.
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Refusal("cannot start the compressor");
    crc_ = crc32(0L, Z_NULL, 0);
    WriteAll(out_, PAK_GZIP_HEADER, PAK_GZIP_HEADER_SIZE, outName_);
    written_ = PAK_GZIP_HEADER_SIZE;
}

GzipWriter::~GzipWriter() { deflateEnd(&z_); }

void GzipWriter::Drain(int flush)
{
    int ret;
    do {
        z_.next_out = buf_;
        z_.avail_out = sizeof buf_;
        ret = deflate(&z_, flush);
        if (ret == Z_STREAM_ERROR)
            throw Refusal("the compressor failed");
        size_t have = sizeof buf_ - z_.avail_out;
        WriteAll(out_, buf_, have, outName_);
        written_ += have;
    } while (z_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
}

void GzipWriter::Write(const void *data, size_t n)
{
    const unsigned char *p = (const unsigned char *)data;
    while (n > 0) {
        uInt step = n > (1u << 30) ? (1u << 30) : (uInt)n;
        crc_ = crc32(crc_, p, step);
        z_.next_in = (Bytef *)p;
        z_.avail_in = step;
        Drain(Z_NO_FLUSH);
        in_ += step;
        p += step;
        n -= step;
    }
}

uint64_t GzipWriter::Finish()
{
    z_.next_in = Z_NULL;
    z_.avail_in = 0;
    Drain(Z_FINISH);
    unsigned char trailer[PAK_GZIP_TRAILER_SIZE];
    pak_put_u32(trailer, (uint32_t)crc_);
    pak_put_u32(trailer + 4, (uint32_t)in_);
    WriteAll(out_, trailer, sizeof trailer, outName_);
    written_ += sizeof trailer;
    return written_;
}
