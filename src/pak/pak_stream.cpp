// pak_stream.cpp -- the plain back end: the package read from its first byte on, member after member, as zlib's
// gzip reader reads it (see pak_stream.h).
//
// A file that does not begin with the gzip magic bytes is the uncompressed archive and is read as it stands.
// Otherwise members are inflated one after another; behind a member's end, bytes that do not begin with the
// magic bytes end the archive and are ignored. A move forward inflates and discards, a move backward starts
// again from the first byte, except within the last 64 KB delivered, which stay at hand.

#include "pak_stream.h"

#include "pak.h"
#include "pak_format.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

void PakStream::Fail(int code, const char *text)
{
    if (error_ != PAK_OK)
        return;
    error_ = code;
    snprintf(detail_, sizeof detail_, "%s", text);
}

int64_t PakStream::Read(void *buf, int64_t n)
{
    int64_t got = 0;
    while (got < n) {
        const unsigned char *data;
        long have = Peek(&data);
        if (have <= 0)
            break;
        long take = (int64_t)have < n - got ? have : (long)(n - got);
        memcpy((unsigned char *)buf + got, data, (size_t)take);
        Consume(take);
        got += take;
    }
    return got > 0 || error_ == PAK_OK ? got : -1;
}

namespace {

const long kInput = 64 * 1024;
const long kWindow = 64 * 1024;

// Records a fault of inflate (ret, with its message) in stream terms: a failed check, or damaged data.
void DescribeInflateError(int ret, const char *msg, int *code, char *text, size_t size)
{
    if (!msg)
        msg = ret == Z_MEM_ERROR ? "out of memory" : "invalid data";
    if (ret == Z_MEM_ERROR) {
        *code = PAK_EREAD;
        snprintf(text, size, "the package cannot be read (%s)", msg);
    } else if (strstr(msg, "incorrect data check") || strstr(msg, "incorrect length check")) {
        *code = PAK_ECRC;
        snprintf(text, size, "the compressed data fails its check (%s)", msg);
    } else {
        *code = PAK_EDATA;
        snprintf(text, size, "the compressed stream is damaged (%s)", msg);
    }
}

class PlainStream : public PakStream {
public:
    explicit PlainStream(pak_os::File *file) : file_(file) { memset(&z_, 0, sizeof z_); }

    ~PlainStream() override
    {
        if (zready_)
            inflateEnd(&z_);
        free(in_);
        free(out_);
        delete file_;
    }

    // Allocates the buffers and the inflater. Returns false when memory runs out.
    bool Init()
    {
        in_ = (unsigned char *)malloc(kInput);
        out_ = (unsigned char *)malloc(kWindow);
        zready_ = in_ && out_ && inflateInit2(&z_, 15 + 16) == Z_OK;
        return zready_;
    }

    void Seek(int64_t pos) override { pos_ = pos; }
    int64_t Tell() const override { return pos_; }
    void Consume(long n) override { pos_ += n; }
    int Raw() const override { return mode_ == kRaw; }

    long Peek(const unsigned char **data) override
    {
        if (pos_ < 0)
            return 0;   // before the archive (a stored position can point there): nothing to read
        for (;;) {
            if (pos_ >= winPos_ && pos_ < winPos_ + winLen_) {
                *data = out_ + (pos_ - winPos_);
                return (long)(winPos_ + winLen_ - pos_);
            }
            if (blocked_)
                return -1;
            Reposition();
            winPos_ = streamPos_;
            winLen_ = Produce(out_, kWindow);
            if (winLen_ == 0)
                return error_ != PAK_OK ? -1 : 0;
        }
    }

    int64_t Read(void *buf, int64_t n) override
    {
        int64_t got = 0;
        while (got < n && pos_ >= 0) {
            if (!(pos_ >= winPos_ && pos_ < winPos_ + winLen_) && !blocked_ && n - got >= kWindow) {
                // A large read inflates straight into the caller's buffer.
                Reposition();
                if (pos_ == streamPos_) {
                    long want = n - got > (1L << 30) ? (1L << 30) : (long)(n - got);
                    long made = Produce((unsigned char *)buf + got, want);
                    winPos_ = streamPos_;
                    winLen_ = 0;
                    if (made == 0)
                        break;
                    got += made;
                    pos_ += made;
                    continue;
                }
            }
            const unsigned char *data;
            long have = Peek(&data);
            if (have <= 0)
                break;
            long take = (int64_t)have < n - got ? have : (long)(n - got);
            memcpy((unsigned char *)buf + got, data, (size_t)take);
            pos_ += take;
            got += take;
        }
        return got > 0 || error_ == PAK_OK ? got : -1;
    }

private:
    enum Mode { kLook, kRaw, kGzip, kEnd };

    // Prepares to produce the byte at pos_: starts again from the first byte for a position behind the
    // stream, and jumps straight there in an uncompressed file. Forward moves in gzip data are made by
    // producing and discarding.
    void Reposition()
    {
        if (pos_ < streamPos_) {
            if (mode_ == kRaw) {
                streamPos_ = pos_;
            } else {
                inflateReset(&z_);
                z_.avail_in = 0;
                mode_ = kLook;
                inOff_ = 0;
                inEof_ = false;
                streamPos_ = 0;
                if (error_ == PAK_ETRUNC)
                    ClearError();   // a stream cut short may be read again up to its cut
            }
        }
        if (mode_ == kRaw && pos_ > streamPos_)
            streamPos_ = pos_;
    }

    // Moves the unread input to the front of the buffer and reads more behind it. Returns false on a read
    // error (recorded; every later read fails).
    bool LoadInput()
    {
        if (inEof_)
            return true;
        if (z_.avail_in && z_.next_in != in_)
            memmove(in_, z_.next_in, z_.avail_in);
        z_.next_in = in_;
        long n = file_->ReadAt(inOff_, in_ + z_.avail_in, kInput - (long)z_.avail_in);
        if (n < 0) {
            char text[sizeof detail_];
            snprintf(text, sizeof text, "the package cannot be read (%s)", strerror(errno));
            Fail(PAK_EREAD, text);
            blocked_ = true;
            return false;
        }
        inOff_ += n;
        z_.avail_in += (uInt)n;
        if (z_.avail_in < (uInt)kInput)
            inEof_ = true;
        return true;
    }

    // Returns true when the unread input begins with the gzip magic bytes (reading more to see two bytes).
    bool AtMember()
    {
        if (z_.avail_in < 2 && !LoadInput())
            return false;
        return z_.avail_in >= 2 && z_.next_in[0] == PAK_GZIP_MAGIC[0] && z_.next_in[1] == PAK_GZIP_MAGIC[1];
    }

    // Delivers up to cap archive bytes from the stream's position into dst and moves the stream on. Returns
    // the count, 0 at the end of the archive or on an error (recorded).
    long Produce(unsigned char *dst, long cap)
    {
        if (mode_ == kLook) {
            if (AtMember()) {
                mode_ = kGzip;
            } else if (!blocked_) {
                mode_ = kRaw;
                z_.avail_in = 0;
            }
        }
        if (mode_ == kRaw) {
            long n = file_->ReadAt(streamPos_, dst, cap);
            if (n < 0) {
                char text[sizeof detail_];
                snprintf(text, sizeof text, "the package cannot be read (%s)", strerror(errno));
                Fail(PAK_EREAD, text);
                blocked_ = true;
                return 0;
            }
            streamPos_ += n;
            return n;
        }
        if (mode_ != kGzip)
            return 0;
        z_.next_out = dst;
        z_.avail_out = (uInt)cap;
        while (z_.avail_out > 0) {
            if (z_.avail_in == 0) {
                if (!LoadInput())
                    break;
                if (z_.avail_in == 0) {
                    Fail(PAK_ETRUNC, "the compressed stream is cut short (unexpected end of file)");
                    mode_ = kEnd;
                    break;
                }
            }
            int ret = inflate(&z_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                if (AtMember()) {
                    inflateReset(&z_);
                    continue;
                }
                mode_ = kEnd;   // the last member, or bytes behind it that begin no member: ignored
                break;
            }
            if (ret == Z_OK || ret == Z_BUF_ERROR)
                continue;
            int code;
            char text[sizeof detail_];
            DescribeInflateError(ret == Z_NEED_DICT ? Z_DATA_ERROR : ret, z_.msg, &code, text, sizeof text);
            Fail(code, text);
            blocked_ = true;
            break;
        }
        long made = cap - (long)z_.avail_out;
        streamPos_ += made;
        return made;
    }

    pak_os::File *file_;
    unsigned char *in_ = nullptr;
    unsigned char *out_ = nullptr;
    z_stream z_;
    bool zready_ = false;
    Mode mode_ = kLook;
    int64_t inOff_ = 0;        // file offset of the next input byte to load
    bool inEof_ = false;       // the file has no input left to load
    int64_t streamPos_ = 0;    // archive offset of the next byte Produce delivers
    int64_t winPos_ = 0;       // out_ holds the archive bytes [winPos_, winPos_ + winLen_)
    long winLen_ = 0;
    int64_t pos_ = 0;          // the read position
    bool blocked_ = false;     // a fault after which nothing more is read
};

}  // namespace

PakStream *pak_stream_plain(pak_os::File *file)
{
    PlainStream *s = new PlainStream(file);
    if (!s->Init()) {
        delete s;
        return nullptr;
    }
    return s;
}
