// gzip_writer.cpp -- the plain layout (one member) and the indexed layout (members with an index).

#include "gzip_writer.h"

#include "failure.h"
#include "pak_format.h"

#include <errno.h>
#include <string.h>

#include <exception>
#include <thread>

namespace {

// Writes n bytes to out; throws Failure naming the file on a short write.
void WriteAll(FILE *out, const void *data, size_t n, const char *name)
{
    // A zero-length write is skipped without calling fwrite.
    if (n && fwrite(data, 1, n, out) != n)
        throw Refusal(std::string(name) + ": cannot write: " + strerror(errno));
}

}  // namespace

GzipWriter::GzipWriter(FILE *out, int level, const char *outName) : out_(out), outName_(outName)
{
    // Zeroing z_ leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    memset(&z_, 0, sizeof z_);
    // Negative window bits: raw deflate, no zlib or gzip wrapper of zlib's own.
    if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Refusal("cannot start the compressor");
    // Starts the running CRC-32 of the uncompressed bytes, which Finish writes into the trailer.
    crc_ = crc32(0L, Z_NULL, 0);
    WriteAll(out_, PAK_GZIP_HEADER, PAK_GZIP_HEADER_SIZE, outName_);
    // written_ counts every byte put on out, the header included, and it is the length that Finish
    // returns.
    written_ = PAK_GZIP_HEADER_SIZE;
}

GzipWriter::~GzipWriter() { deflateEnd(&z_); }

// Each pass gives deflate the whole 64 KiB buffer and writes out what it produced. A full buffer
// means more output may be waiting, so the loop repeats; with Z_FINISH it goes on until
// Z_STREAM_END.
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
        // avail_in is a uInt, so large inputs are fed in slices of at most 1 GiB; a 3 GiB write
        // takes three passes.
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
    // With no input left, Z_FINISH only flushes what deflate still holds and ends the stream.
    Drain(Z_FINISH);
    unsigned char trailer[PAK_GZIP_TRAILER_SIZE];
    pak_put_u32(trailer, (uint32_t)crc_);
    // The gzip length field holds 32 bits, so in_ is stored modulo 2^32.
    pak_put_u32(trailer + 4, (uint32_t)in_);
    WriteAll(out_, trailer, sizeof trailer, outName_);
    written_ += sizeof trailer;
    return written_;
}

std::vector<unsigned char> CompressMember(const std::vector<unsigned char> &data,
                                          const std::vector<unsigned char> &copies, int level)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Refusal("cannot start the compressor");
    size_t head = PAK_IX_HEADER_SIZE + copies.size();
    // deflateBound sizes the buffer so that a single Z_FINISH call can finish the stream; the
    // trailer space is reserved after it.
    std::vector<unsigned char> m(head + deflateBound(&z, (uLong)data.size()) + PAK_GZIP_TRAILER_SIZE);
    pak_make_member_header(m.data(), (uint32_t)copies.size());
    memcpy(m.data() + PAK_IX_COPIES, copies.data(), copies.size());
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = m.data() + head;
    // avail_out leaves out the trailer bytes, so the deflate output can never overwrite them.
    z.avail_out = (uInt)(m.size() - head - PAK_GZIP_TRAILER_SIZE);
    int ret = deflate(&z, Z_FINISH);
    size_t packed = head + z.total_out;
    deflateEnd(&z);
    if (ret != Z_STREAM_END)
        throw Refusal("the compressor failed");
    pak_put_u32(m.data() + packed, (uint32_t)crc32(0L, data.data(), (uInt)data.size()));
    pak_put_u32(m.data() + packed + 4, (uint32_t)data.size());
    // Shrinks the buffer to the header, the copies, the deflate data and the 8-byte trailer.
    m.resize(packed + PAK_GZIP_TRAILER_SIZE);
    if (m.size() > PAK_MEMBER_LENGTH_MAX)
        throw Refusal("a member compressed to more than a reader accepts");
    pak_put_u32(m.data() + PAK_IX_MEMBER_LENGTH, (uint32_t)m.size());
    pak_put_u32(m.data() + PAK_IX_DATA_LENGTH, (uint32_t)data.size());
    // The index CRC covers everything from the member-length field to the end, so both length
    // fields must be filled in first.
    pak_put_u32(m.data() + PAK_IX_CRC, (uint32_t)crc32(0L, m.data() + PAK_IX_MEMBER_LENGTH,
                                                       (uInt)(m.size() - PAK_IX_MEMBER_LENGTH)));
    return m;
}

// A thread count below 1 becomes 1, and a member size of 0 or above PAK_MEMBER_DATA_MAX becomes
// PAK_MEMBER_DATA_MAX.
IndexedWriter::IndexedWriter(FILE *out, int level, const char *outName, int threads, size_t memberSize)
    : out_(out), outName_(outName), level_(level), threads_(threads < 1 ? 1 : (size_t)threads),
      memberSize_(memberSize < 1 || memberSize > PAK_MEMBER_DATA_MAX ? (size_t)PAK_MEMBER_DATA_MAX : memberSize)
{
    pending_.emplace_back();
    pending_.back().data.reserve(memberSize_);
}

void IndexedWriter::WriteHeader(const void *data, size_t n)
{
    Pending *p = &pending_.back();
    // A header that would overflow the member, or its copies area, starts a new member, so headers
    // are never split.
    if (p->data.size() + n > memberSize_ || p->copies.size() + n > PAK_IX_COPIES_MAX)
        EndMember();
    // EndMember may emplace into pending_ and reallocate it, so the pointer is fetched again. If
    // the member was empty, EndMember does nothing and the header stays in it.
    p = &pending_.back();
    const unsigned char *b = (const unsigned char *)data;
    p->data.insert(p->data.end(), b, b + n);
    p->copies.insert(p->copies.end(), b, b + n);
    in_ += n;
}

void IndexedWriter::WriteData(const void *data, size_t n)
{
    const unsigned char *b = (const unsigned char *)data;
    while (n > 0) {
        if (pending_.back().data.size() >= memberSize_)
            EndMember();
        Pending &p = pending_.back();
        // Entry data, unlike headers, is cut at exactly memberSize_, so one write may span several
        // members.
        size_t take = memberSize_ - p.data.size();
        if (take > n)
            take = n;
        p.data.insert(p.data.end(), b, b + take);
        b += take;
        n -= take;
        in_ += take;
    }
}

void IndexedWriter::EndMember()
{
    if (pending_.back().data.empty())
        return;
    // Up to twice as many closed members as threads are kept waiting before they are compressed
    // together.
    if (pending_.size() >= 2 * threads_)
        Flush();
    pending_.emplace_back();
    pending_.back().data.reserve(memberSize_);
}

void IndexedWriter::Flush()
{
    // The last pending member is left out when it is empty, because it is the one still being
    // filled.
    size_t n = !pending_.empty() && pending_.back().data.empty() ? pending_.size() - 1 : pending_.size();
    std::vector<std::exception_ptr> failures(threads_);
    auto work = [&](size_t first) {
        try {
            // Worker t compresses members t, t + threads_, t + 2*threads_, and so on; each worker
            // writes only to its own slot in failures, so no lock is needed.
            for (size_t i = first; i < n; i += threads_)
                pending_[i].member = CompressMember(pending_[i].data, pending_[i].copies, level_);
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    // No more threads are started than there are members; the calling thread works as worker 0.
    for (size_t t = 1; t < threads_ && t < n; t++)
        workers.emplace_back(work, t);
    work(0);
    for (std::thread &w : workers)
        w.join();
    // Errors are rethrown only after every thread has joined, and the first in worker order wins.
    for (std::exception_ptr &f : failures)
        if (f)
            std::rethrow_exception(f);
    // Members are written in index order whatever thread compressed them, so the output does not
    // depend on the thread count.
    for (size_t i = 0; i < n; i++) {
        WriteAll(out_, pending_[i].member.data(), pending_[i].member.size(), outName_);
        written_ += pending_[i].member.size();
        members_++;
    }
    pending_.erase(pending_.begin(), pending_.begin() + (long)n);
}

uint64_t IndexedWriter::Finish()
{
    Flush();
    return written_;
}
