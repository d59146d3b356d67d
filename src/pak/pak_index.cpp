// pak_index.cpp -- the indexed back end (see pak_stream.h; the layout is in pak_format.h).
//
// Opening reads the members' headers and checks each member's CRC-32 over its compressed bytes, so a damaged
// payload is known before any member is inflated; it inflates nothing. The directory comes from the header
// copies in the index. A member is inflated when a read reaches it, into one of a few slots, and its inflated
// bytes are compared with the copies of the headers that lie in it. Worker threads inflate the members that
// follow the one being read, so that reading in stored order keeps every processor busy; memory stays at a
// few members whatever the archive's size.
//
// Reads inflate the raw deflate data and check that it ends where the member ends and gives exactly the
// member's length; the CRC-32 of the inflated bytes in the gzip trailer is checked only by pak_verify. The
// compressed bytes were checked at opening, and inflating them can only give the bytes they were made from,
// so the second CRC would cost a pass over every byte to find nothing new.

#include "pak_stream.h"

#include "pak.h"
#include "pak_format.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace {

// Members held at once: the one being read and those inflated ahead of it.
const int kSlots = 6;
// The most worker threads.
const int kMaxThreads = 3;

struct Member {
    int64_t packedOffset;    // file offset of the member's first byte
    uint32_t packedLength;   // its bytes, header to trailer
    uint32_t headerLength;   // its gzip header with the index: the deflate data follows
    int64_t offset;          // archive offset of its first archive byte
    uint32_t length;         // its archive bytes
    int64_t firstHeader;     // archive offset of the first header that begins in it; -1 when none does
    int64_t copiesAt;        // where the copies of its headers lie in the copies buffer
    uint32_t copiesLength;
};

enum SlotState { kFree, kLoading, kReady, kFailed };

// A member's inflated bytes. Plain data, set up by the stream's constructor (a default member initializer
// would give the stream a static image of every slot to copy from).
struct Slot {
    int member;
    int state;
    unsigned char *data;
    uint64_t used;              // when the slot was last filled or read, for choosing one to reuse
    int error;                  // a failed member's fault
    char text[160];
};

// Returns the length of the header at archive offset pos: the archive header at 0, entry headers elsewhere.
inline long HeaderSize(int64_t pos) { return pos == 0 ? (long)PAK_ARCHIVE_HEADER_SIZE : (long)PAK_ENTRY_HEADER_SIZE; }

// Returns the archive offset of the header behind the one at pos whose bytes are h.
inline int64_t NextHeader(int64_t pos, const unsigned char *h)
{
    return pos == 0 ? (int64_t)PAK_ARCHIVE_HEADER_SIZE : pos + PAK_ENTRY_HEADER_SIZE + pak_get_i32(h + PAK_EH_SIZE);
}

// One thread's means to inflate members: an inflater and a buffer for a member's compressed bytes.
class Inflater {
public:
    Inflater() { memset(&z_, 0, sizeof z_); }
    ~Inflater()
    {
        if (ready_)
            inflateEnd(&z_);
        free(packed_);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Allocates for members of up to capacity compressed bytes. Returns false when memory runs out.
    bool Init(uint32_t capacity)
    {
        packed_ = (unsigned char *)malloc(capacity);
        ready_ = packed_ && inflateInit2(&z_, -MAX_WBITS) == Z_OK;
        return ready_;
    }
    unsigned char *packed() { return packed_; }

    // Reads member number index m from file and inflates it into out (m.length bytes), then compares the
    // headers in it with their copies and, when checkData is set, the data with the CRC-32 in its trailer.
    // Returns PAK_OK, or a PAK_E* code with text saying what is wrong.
    int Run(pak_os::File *file, int index, const Member &m, const unsigned char *copies, unsigned char *out,
            bool checkData, char *text, size_t size)
    {
        long n = file->ReadAt(m.packedOffset, packed_, (long)m.packedLength);
        if (n != (long)m.packedLength) {
            snprintf(text, size, "member %d cannot be read (%s)", index + 1,
                     n < 0 ? strerror(errno) : "the file is shorter than when it was opened");
            return PAK_EREAD;
        }
        inflateReset(&z_);
        z_.next_in = packed_ + m.headerLength;
        z_.avail_in = m.packedLength - m.headerLength - PAK_GZIP_TRAILER_SIZE;
        z_.next_out = out;
        z_.avail_out = m.length;
        int ret = inflate(&z_, Z_FINISH);
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR) {
            const char *msg = z_.msg ? z_.msg : "invalid data";
            if (ret == Z_MEM_ERROR) {
                snprintf(text, size, "the package cannot be read (out of memory)");
                return PAK_EREAD;
            }
            if (strstr(msg, "incorrect data check") || strstr(msg, "incorrect length check")) {
                snprintf(text, size, "the compressed data fails its check (member %d: %s)", index + 1, msg);
                return PAK_ECRC;
            }
            snprintf(text, size, "the compressed stream is damaged (member %d: %s)", index + 1, msg);
            return PAK_EDATA;
        }
        if (ret != Z_STREAM_END || z_.avail_out != 0 || z_.avail_in != 0) {
            snprintf(text, size, "the compressed stream is damaged (member %d does not hold the %lu bytes its "
                     "index says)", index + 1, (unsigned long)m.length);
            return PAK_EDATA;
        }
        if (checkData && crc32(0L, out, m.length) != pak_get_u32(packed_ + m.packedLength - PAK_GZIP_TRAILER_SIZE)) {
            snprintf(text, size, "the compressed data fails its check (member %d: incorrect data check)", index + 1);
            return PAK_ECRC;
        }
        int64_t pos = m.firstHeader;
        for (uint32_t used = 0; used < m.copiesLength;) {
            const unsigned char *copy = copies + m.copiesAt + used;
            long hsize = HeaderSize(pos);
            if (memcmp(out + (pos - m.offset), copy, (size_t)hsize) != 0) {
                snprintf(text, size, "the header at archive offset %lu differs from its copy in the index of "
                         "member %d", (unsigned long)pos, index + 1);
                return PAK_EFORMAT;
            }
            used += (uint32_t)hsize;
            pos = NextHeader(pos, copy);
        }
        return PAK_OK;
    }

private:
    z_stream z_;
    bool ready_ = false;
    unsigned char *packed_ = nullptr;
};

class IndexedStream : public PakStream {
public:
    explicit IndexedStream(pak_os::File *file) : file_(file) { memset(slots_, 0, sizeof slots_); }

    ~IndexedStream() override
    {
        StopThreads();
        for (Slot &s : slots_)
            free(s.data);
        free(members_);
        free(copies_);
        delete file_;
    }

    // Reads the index of every member and checks it. Returns false when the file is not wholly an indexed
    // layout with a consistent index (or memory runs out); returns true with the fault recorded when a member
    // that carries the index is damaged.
    bool Open()
    {
        if (!monitor_.ok() || !own_.Init(PAK_MEMBER_LENGTH_MAX))
            return false;
        WalkResult walk = Walk();
        if (walk == kDamaged)
            return true;
        if (walk == kNotIndexed || !CheckHeaders())
            return false;
        // One worker per processor: the reading thread mostly copies and writes what it reads, and it inflates
        // a member itself only when no worker has taken it yet.
        int cpus = pak_os::ProcessorCount();
        threads_ = cpus > kMaxThreads ? kMaxThreads : cpus;
        return true;
    }

    // Gives the file back to the caller: the destructor leaves it open.
    void ReleaseFile() { file_ = nullptr; }

    void Seek(int64_t pos) override { pos_ = pos; }
    int64_t Tell() const override { return pos_; }
    void Consume(long n) override { pos_ += n; }
    int Members() const override { return count_; }

    void CheckData() override
    {
        StopThreads();
        checkData_ = true;
        cur_ = -1;
        for (Slot &slot : slots_)
            if (slot.state != kLoading)
                slot.state = kFree;   // inflated without the check: inflate again
    }

    const unsigned char *HeaderCopies(int64_t *length) const override
    {
        *length = copiesLength_;
        return copies_;
    }

    void SetReadahead(int threads) override
    {
        StopThreads();
        threads_ = threads < 0 ? 0 : threads > kMaxThreads ? kMaxThreads : threads;
    }

    long Peek(const unsigned char **data) override
    {
        if (blocked_)
            return -1;
        if (pos_ < 0 || pos_ >= total_)
            return 0;
        if (cur_ < 0 || !Holds(slots_[cur_].member, pos_)) {
            if (!Fetch(FindMember(pos_)))
                return -1;
        }
        const Member &m = members_[slots_[cur_].member];
        *data = slots_[cur_].data + (pos_ - m.offset);
        return (long)(m.offset + m.length - pos_);
    }

private:
    // Returns true when member index holds the archive offset pos.
    bool Holds(int index, int64_t pos) const
    {
        return pos >= members_[index].offset && pos < members_[index].offset + members_[index].length;
    }

    // Returns the member that holds archive offset pos (0 <= pos < total_).
    int FindMember(int64_t pos) const
    {
        int lo = 0, hi = count_ - 1;
        while (lo < hi) {
            int mid = lo + (hi - lo + 1) / 2;
            if (members_[mid].offset <= pos)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }

    // Appends n bytes to the growing block *buf of *length bytes and *capacity. Returns false when memory runs
    // out.
    static bool Append(unsigned char **buf, int64_t *length, int64_t *capacity, const void *bytes, int64_t n)
    {
        if (*length + n > *capacity) {
            int64_t want = *capacity ? *capacity * 2 : 4096;
            while (want < *length + n)
                want *= 2;
            unsigned char *grown = (unsigned char *)realloc(*buf, (size_t)want);
            if (!grown)
                return false;
            *buf = grown;
            *capacity = want;
        }
        memcpy(*buf + *length, bytes, (size_t)n);
        *length += n;
        return true;
    }

    enum WalkResult { kIndexed, kNotIndexed, kDamaged };

    // Records a fault of member index found while walking, and returns kDamaged.
    WalkResult Damaged(int code, int index, const char *what)
    {
        char text[sizeof detail_];
        snprintf(text, sizeof text, "%s (member %d of the indexed payload %s)",
                 code == PAK_ETRUNC ? "the compressed stream is cut short"
                 : code == PAK_ECRC ? "the compressed data fails its check"
                 : code == PAK_EREAD ? "the package cannot be read"
                                     : "the compressed stream is damaged",
                 index + 1, what);
        Fail(code, text);
        blocked_ = true;
        return kDamaged;
    }

    // Reads every member's header, checks its fields and the CRC-32 of its bytes, and records it. Returns
    // kNotIndexed at the first member that does not carry the index (a plain member, another writer's), and
    // kDamaged (recorded) at the first one whose index it does carry but that is not sound: cut short, longer
    // than allowed, or failing its CRC-32. Bytes behind the last member that do not begin a member are
    // ignored, as every gzip reader ignores them.
    WalkResult Walk()
    {
        unsigned char *buf = own_.packed();
        int64_t length = file_->Length(), at = 0, copiesCapacity = 0;
        int membersCapacity = 0;
        while (at < length) {
            long want = length - at < PAK_IX_HEADER_SIZE ? (long)(length - at) : (long)PAK_IX_HEADER_SIZE;
            long n = file_->ReadAt(at, buf, want);
            if (n < 0)
                return Damaged(PAK_EREAD, count_, strerror(errno));
            if (n < 2 || buf[0] != PAK_GZIP_MAGIC[0] || buf[1] != PAK_GZIP_MAGIC[1])
                break;
            if (n < PAK_IX_HEADER_SIZE || memcmp(buf, PAK_IX_GZIP_HEADER, PAK_GZIP_FLG + 1) != 0 ||
                buf[PAK_IX_SUBFIELD] != PAK_IX_SI1 || buf[PAK_IX_SUBFIELD + 1] != PAK_IX_SI2)
                return kNotIndexed;
            uint32_t len = pak_get_u16(buf + PAK_IX_LEN);
            if (pak_get_u16(buf + PAK_IX_XLEN) != len + 4 || len < PAK_IX_FIELDS_SIZE)
                return kNotIndexed;
            uint32_t packed = pak_get_u32(buf + PAK_IX_MEMBER_LENGTH);
            uint32_t data = pak_get_u32(buf + PAK_IX_DATA_LENGTH);
            uint32_t header = PAK_IX_CRC + len;
            if (packed > PAK_MEMBER_LENGTH_MAX || packed < header + PAK_GZIP_TRAILER_SIZE + 2 || data < 1 ||
                data > PAK_MEMBER_DATA_MAX)
                return Damaged(PAK_EDATA, count_, "has impossible lengths in its index");
            if ((int64_t)packed > length - at)
                return Damaged(PAK_ETRUNC, count_, "runs past the end of the file");
            // The rest of the member behind the header already read.
            if (file_->ReadAt(at + n, buf + n, (long)packed - n) != (long)packed - n)
                return Damaged(PAK_EREAD, count_, "cannot be read");
            if (crc32(0L, buf + PAK_IX_MEMBER_LENGTH, packed - PAK_IX_MEMBER_LENGTH) != pak_get_u32(buf + PAK_IX_CRC) ||
                pak_get_u32(buf + packed - 4) != data)
                return Damaged(PAK_ECRC, count_, "fails the CRC-32 of its bytes");
            Member m;
            m.packedOffset = at;
            m.packedLength = packed;
            m.headerLength = header;
            m.offset = total_;
            m.length = data;
            m.firstHeader = -1;
            m.copiesAt = copiesLength_;
            m.copiesLength = len - PAK_IX_FIELDS_SIZE;
            if (count_ == membersCapacity) {
                membersCapacity = membersCapacity ? membersCapacity * 2 : 64;
                Member *grown = (Member *)realloc(members_, (size_t)membersCapacity * sizeof *members_);
                if (!grown)
                    return Damaged(PAK_EREAD, count_, "cannot be read (out of memory)");
                members_ = grown;
            }
            members_[count_] = m;
            if (!Append(&copies_, &copiesLength_, &copiesCapacity, buf + PAK_IX_COPIES, m.copiesLength))
                return Damaged(PAK_EREAD, count_, "cannot be read (out of memory)");
            count_++;
            total_ += data;
            at += packed;
            if (packed > maxPacked_)
                maxPacked_ = packed;
            if (data > maxLength_)
                maxLength_ = data;
            if (total_ > PAK_MAX_LENGTH)
                return Damaged(PAK_EFORMAT, count_ - 1, "makes the archive 2 GiB or more");
        }
        return count_ > 0 ? kIndexed : kNotIndexed;
    }

    // Checks that the copies are exactly the archive's headers, each in the member it begins in and wholly
    // inside it, in order, for as many entries as the archive header counts, and that the last entry's data
    // ends the archive. Returns false otherwise.
    bool CheckHeaders()
    {
        int64_t pos = 0;
        int m = 0;
        uint32_t used = 0;
        int32_t count = 0, seen = -1;   // seen: entry headers passed; -1 while at the archive header
        while (seen < count) {
            long hsize = HeaderSize(pos);
            while (m < count_ && pos >= members_[m].offset + members_[m].length) {
                if (used != members_[m].copiesLength)
                    return false;
                m++;
                used = 0;
            }
            if (m == count_ || pos + hsize > members_[m].offset + members_[m].length ||
                used + hsize > members_[m].copiesLength)
                return false;
            const unsigned char *h = copies_ + members_[m].copiesAt + used;
            if (used == 0)
                members_[m].firstHeader = pos;
            used += (uint32_t)hsize;
            if (seen < 0) {
                count = pak_get_i32(h + PAK_AH_COUNT);
            } else if (pak_get_i32(h + PAK_EH_SIZE) < 0) {
                return false;
            }
            pos = NextHeader(pos, h);
            seen++;
        }
        if (m < count_ && used != members_[m].copiesLength)
            return false;
        for (int i = m + 1; i < count_; i++)
            if (members_[i].copiesLength != 0)
                return false;
        return pos == total_;
    }

    static void WorkerMain(void *self) { ((IndexedStream *)self)->Work(); }

    // A worker: inflates the first member of the read-ahead window that no slot holds, until told to stop.
    void Work()
    {
        Inflater inflater;
        bool ready = inflater.Init(maxPacked_);
        monitor_.Lock();
        while (ready && !stop_) {
            int m = NextToInflate();
            int s = m < 0 ? -1 : ClaimSlot();
            if (s == kNoMemory)
                break;   // the reading thread makes do without this worker
            if (s < 0) {
                monitor_.Wait();
                continue;
            }
            Inflate(inflater, s, m);
        }
        monitor_.Unlock();
    }

    // Inflates member m into slot s, with the lock held on entry and on return (released meanwhile).
    void Inflate(Inflater &inflater, int s, int m)
    {
        Slot &slot = slots_[s];
        slot.member = m;
        slot.state = kLoading;
        monitor_.Unlock();
        slot.error = inflater.Run(file_, m, members_[m], copies_, slot.data, checkData_, slot.text, sizeof slot.text);
        monitor_.Lock();
        slot.state = slot.error == PAK_OK ? kReady : kFailed;
        slot.used = ++clock_;
        monitor_.NotifyAll();
    }

    // Returns the slot that holds (or is filling) member m, or -1. Lock held.
    int SlotOf(int m) const
    {
        for (int s = 0; s < kSlots; s++)
            if (slots_[s].state != kFree && slots_[s].member == m)
                return s;
        return -1;
    }

    // Returns true when member m lies in the read-ahead window: the member being read and those behind it.
    bool InWindow(int m) const { return cursor_ >= 0 && m >= cursor_ && m < cursor_ + kSlots; }

    // Returns the first member of the window that no slot holds, or -1. Lock held.
    int NextToInflate() const
    {
        if (cursor_ < 0 || blocked_)
            return -1;
        for (int m = cursor_; m < cursor_ + kSlots && m < count_; m++)
            if (SlotOf(m) < 0)
                return m;
        return -1;
    }

    enum { kNoMemory = -2 };

    // Returns a slot to fill: a free one, or else the one used longest ago among those that hold a member
    // outside the window; -1 when every slot is busy or needed, kNoMemory when the slot's buffer, allocated on
    // its first use, cannot be. Lock held.
    int ClaimSlot()
    {
        int best = -1;
        for (int s = 0; s < kSlots; s++) {
            const Slot &slot = slots_[s];
            if (slot.state == kFree) {
                best = s;
                break;
            }
            if (slot.state != kLoading && s != cur_ && !InWindow(slot.member) &&
                (best < 0 || slot.used < slots_[best].used))
                best = s;
        }
        if (best >= 0 && !slots_[best].data) {
            slots_[best].data = (unsigned char *)malloc(maxLength_);
            if (!slots_[best].data)
                return kNoMemory;
        }
        return best;
    }

    // Makes the slot holding member m the one read from, inflating it on this thread when no worker has it.
    // Returns false on a fault (recorded; every later read fails).
    bool Fetch(int m)
    {
        monitor_.Lock();
        cursor_ = m;
        cur_ = -1;
        if (running_ < threads_)
            StartThreads();
        monitor_.NotifyAll();
        bool ok = true;
        for (;;) {
            int s = SlotOf(m);
            if (s >= 0 && slots_[s].state == kReady) {
                cur_ = s;
                slots_[s].used = ++clock_;
                break;
            }
            if (s >= 0 && slots_[s].state == kFailed) {
                Fail(slots_[s].error, slots_[s].text);
                blocked_ = true;
                ok = false;
                break;
            }
            if (s < 0)
                s = ClaimSlot();
            if (s == kNoMemory) {
                Fail(PAK_EREAD, "the package cannot be read (out of memory)");
                blocked_ = true;
                ok = false;
                break;
            }
            if (s < 0 || slots_[s].state == kLoading) {
                monitor_.Wait();
                continue;
            }
            Inflate(own_, s, m);
        }
        monitor_.Unlock();
        return ok;
    }

    // Starts the worker threads that are wanted and not running. Lock held.
    void StartThreads()
    {
        stop_ = false;
        while (running_ < threads_ && workers_[running_].Start(WorkerMain, this))
            running_++;
        threads_ = running_;   // when a thread cannot be started, make do with those that run
    }

    // Tells the workers to stop and waits for them.
    void StopThreads()
    {
        if (running_ == 0)
            return;
        monitor_.Lock();
        stop_ = true;
        monitor_.NotifyAll();
        monitor_.Unlock();
        for (int i = 0; i < running_; i++)
            workers_[i].Join();
        running_ = 0;
        stop_ = false;
    }

    pak_os::File *file_;
    Member *members_ = nullptr;
    int count_ = 0;
    unsigned char *copies_ = nullptr;
    int64_t copiesLength_ = 0;
    int64_t total_ = 0;            // archive bytes in all members
    uint32_t maxLength_ = 0;       // the most archive bytes in one member
    uint32_t maxPacked_ = 0;       // the longest member

    Inflater own_;                 // the reading thread's inflater
    int64_t pos_ = 0;              // the read position
    int cur_ = -1;                 // the slot the reader reads from
    bool blocked_ = false;         // a member failed: every later read fails
    bool checkData_ = false;       // check each member's data against its CRC-32 too

    // Shared with the workers, under monitor_.
    pak_os::Monitor monitor_;
    Slot slots_[kSlots];
    int cursor_ = -1;              // the member being read; the window starts there
    uint64_t clock_ = 0;
    bool stop_ = false;
    int threads_ = 0;              // workers wanted
    int running_ = 0;              // workers started
    pak_os::Thread workers_[kMaxThreads];
};

}  // namespace

PakStream *pak_stream_indexed(pak_os::File *file)
{
    IndexedStream *s = new IndexedStream(file);
    if (!s->Open()) {
        s->ReleaseFile();
        delete s;
        return nullptr;
    }
    return s;
}
