// package.cpp -- list, extract and verify: every read of a package goes through the package reader.

#include "package.h"

#include "descriptor.h"
#include "failure.h"
#include "names.h"
#include "pak.h"
#include "pak_format.h"
#include "pak_image.h"

#include <zlib.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const int kChunk = 1 << 16;

struct PakCloser {
    void operator()(_PAKFILE *a) const { pak_close(a); }
};
using PakPtr = std::unique_ptr<_PAKFILE, PakCloser>;

// An open file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over to a new owner.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The package bytes of an input file: for an installer a temporary copy of its payload, so that the payload
// length behind it is not read as archive bytes; for a package file the file itself.
class PayloadFile {
public:
    // Opens path; throws Failure when it cannot be read, its payload length does not fit the file, or it is
    // an uninstaller (payload length 0).
    explicit PayloadFile(const std::string &path) : path_(path)
    {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            throw Refusal(path + ": cannot open: " + strerror(errno));
        std::unique_ptr<FILE, int (*)(FILE *)> in(f, fclose);
        unsigned char magic[2] = {0, 0};
        size_t n = fread(magic, 1, 2, f);
        installer_ = n == 2 && magic[0] == 'M' && magic[1] == 'Z';
        if (!installer_) {
            struct stat st;
            if (fstat(fileno(f), &st) != 0)
                throw Refusal(path + ": cannot read: " + strerror(errno));
            length_ = (uint64_t)st.st_size;
            file_ = in.release();
            return;
        }
        const char *msg = "";
        if (pak_image_layout(f, &layout_, &msg) != 0)
            throw Refusal(path + ": " + msg);
        if (layout_.payloadLength == 0)
            throw Refusal(path + ": an uninstaller: its payload length is 0, so it carries no package");
        file_ = tmpfile();
        if (!file_)
            throw Refusal("cannot create a temporary file: " + std::string(strerror(errno)));
        if (fseek(f, (long)layout_.payloadOffset, SEEK_SET) != 0)
            throw Refusal(path + ": cannot read the payload");
        std::vector<char> buf(kChunk);
        uint64_t left = layout_.payloadLength;
        while (left > 0) {
            size_t want = left > buf.size() ? buf.size() : (size_t)left;
            if (fread(buf.data(), 1, want, f) != want)
                throw Refusal(path + ": cannot read the payload");
            if (fwrite(buf.data(), 1, want, file_) != want)
                throw Refusal("cannot write a temporary file: " + std::string(strerror(errno)));
            left -= want;
        }
        if (fflush(file_) != 0)
            throw Refusal("cannot write a temporary file: " + std::string(strerror(errno)));
        length_ = layout_.payloadLength;
    }
    ~PayloadFile()
    {
        if (file_)
            fclose(file_);
    }
    PayloadFile(const PayloadFile &) = delete;
    PayloadFile &operator=(const PayloadFile &) = delete;

    bool installer() const { return installer_; }
    uint64_t length() const { return length_; }
    int fd() const { return fileno(file_); }
    const std::string &path() const { return path_; }

    // Returns the package opened by the reader on a descriptor of its own, positioned at the package's start;
    // the reader records any fault in it.
    PakPtr OpenReader()
    {
        Fd fd(dup(fileno(file_)));
        if (fd.get() < 0 || lseek(fd.get(), 0, SEEK_SET) != 0)
            throw Refusal(path_ + ": cannot read: " + strerror(errno));
        PakPtr a(pak_dopen(fd.release(), "install.pak"));
        if (!a)
            throw Refusal("out of memory");
        return a;
    }

private:
    std::string path_;
    FILE *file_ = NULL;
    bool installer_ = false;
    PakImageLayout layout_{};
    uint64_t length_ = 0;
};

// Opens file for reading its entries; throws Failure when the reader finds the package damaged.
PakPtr OpenSound(PayloadFile &payload)
{
    PakPtr a = payload.OpenReader();
    const char *msg = "";
    if (pak_error(a.get(), &msg) != PAK_OK)
        throw Refusal(payload.path() + ": the package is damaged: " + msg);
    return a;
}

// Passes the data of entry e to sink in pieces. The handle is made from the directory entry itself, so the
// data read is this entry's even when an earlier entry bears the same name (a look-up by name would find that
// one, or fall back to a file on disk). Throws Failure when the stream delivers less than the entry's size.
template <typename Sink>
void ReadEntry(_PAKFILE *a, const _PAKENTRY &e, Sink sink)
{
    _PAKENTRY h = e;
    h.loose = 0;
    h.file = NULL;
    h.position = 0;
    h.next = NULL;
    std::vector<char> buf(kChunk);
    while (h.position < h.size) {
        int want = h.size - h.position > kChunk ? kChunk : h.size - h.position;
        int got = pak_fread(a, &h, buf.data(), want);
        if (got != want) {
            const char *msg = "";
            pak_error(a, &msg);
            throw Refusal(std::string("cannot read the data of ") + e.name + (*msg ? ": " : "") + msg);
        }
        sink(buf.data(), (size_t)got);
    }
}

// Returns a problem when bytes follow the payload's gzip members: zlib's reader ignores them, so they are
// either junk or a package nobody would read. Faults inside a member are left to the package reader.
std::vector<std::string> GzipTailProblems(const PayloadFile &payload)
{
    std::vector<std::string> problems;
    uint64_t len = payload.length();
    if (len < 2)
        return problems;
    void *map = mmap(NULL, (size_t)len, PROT_READ, MAP_PRIVATE, payload.fd(), 0);
    if (map == MAP_FAILED)
        return problems;
    const unsigned char *p = (const unsigned char *)map;
    if (p[0] == PAK_GZIP_MAGIC[0] && p[1] == PAK_GZIP_MAGIC[1]) {
        z_stream z;
        memset(&z, 0, sizeof z);
        if (inflateInit2(&z, 15 + 16) == Z_OK) {
            std::vector<unsigned char> out(kChunk);
            uint64_t pos = 0;
            int members = 0;
            for (;;) {
                uInt step = len - pos > (1u << 30) ? (1u << 30) : (uInt)(len - pos);
                z.next_in = (Bytef *)p + pos;
                z.avail_in = step;
                int ret;
                do {
                    z.next_out = out.data();
                    z.avail_out = (uInt)out.size();
                    ret = inflate(&z, Z_NO_FLUSH);
                } while (ret == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
                pos += step - z.avail_in;
                if (ret != Z_STREAM_END) {
                    if ((ret == Z_OK || ret == Z_BUF_ERROR) && pos < len)
                        continue;
                    break;   // damaged or cut short: the package reader reports it
                }
                members++;
                if (pos == len)
                    break;
                if (len - pos >= 2 && p[pos] == PAK_GZIP_MAGIC[0] && p[pos + 1] == PAK_GZIP_MAGIC[1]) {
                    inflateReset(&z);
                    continue;
                }
                problems.push_back(std::to_string(len - pos) + " bytes after gzip member " + std::to_string(members) +
                                   " are not a gzip member; the reader ignores them");
                break;
            }
            inflateEnd(&z);
        }
    }
    munmap(map, (size_t)len);
    return problems;
}

// Returns every rule of the package format that the directory of the sound archive a breaks.
std::vector<std::string> EntryProblems(_PAKFILE *a)
{
    std::vector<std::string> problems;
    if (a->trailing > 0)
        problems.push_back(std::to_string(a->trailing) + " bytes follow the last of the " + std::to_string(a->count) +
                           " entries the archive header counts: the count is too small or junk follows");
    else if (a->count <= 0)
        problems.push_back("the archive has no entries");

    std::set<std::string> seen;
    std::vector<const _PAKENTRY *> descriptors;
    int index = 0;
    for (const _PAKENTRY *e = a->first; e; e = e->next) {
        index++;
        std::string name = e->name;
        std::string what = "entry " + std::to_string(index) + " \"" + name + "\"";
        if (LowerAscii(name) != name)
            problems.push_back(what + " has capital letters; the reader lower-cases every name it is asked for, "
                                      "so it is never found");
        if (name.find('\\') == std::string::npos)
            problems.push_back(what + " has no backslash; a look-up by that name may find another entry's base name");
        if (!seen.insert(name).second)
            problems.push_back(what + " appears twice; only the first one's data is installed");
        std::vector<std::string> parts = StoredComponents(name);
        if (parts.empty())
            problems.push_back(what + " names no file");
        for (const std::string &part : parts) {
            std::string rule = part == "." ? "" : WindowsNameProblem(part);
            if (!rule.empty()) {
                problems.push_back(what + ": Windows cannot hold this name: it has " + rule);
                break;
            }
        }
        if (e->position != 0)
            problems.push_back(what + " has position " + std::to_string(e->position) +
                               " instead of 0; a member read by lines would start at the wrong place");
        if (BaseName(name) == "install.dat")
            descriptors.push_back(e);
    }
    if (descriptors.empty()) {
        problems.push_back("no entry is named install.dat: the installer has no descriptor");
    } else {
        if (descriptors.size() > 1)
            problems.push_back(std::to_string(descriptors.size()) + " entries are named install.dat; start-up reads "
                               "the first one, \"" + std::string(descriptors[0]->name) + "\"");
        std::string text;
        ReadEntry(a, *descriptors[0], [&](const char *d, size_t n) { text.append(d, n); });
        for (const std::string &p : DescriptorProblems(text))
            problems.push_back(std::string(descriptors[0]->name) + ": " + p);
    }
    return problems;
}

// Writes n bytes to fd; throws Failure naming the file on an error.
void WriteAll(int fd, const char *data, size_t n, const std::string &name)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            throw Refusal(name + ": cannot write: " + strerror(errno));
        data += w;
        n -= (size_t)w;
    }
}

// Creates (or opens) the folder part below the folder open as parent, refusing to follow a symbolic link.
// Returns its descriptor; throws Failure naming shown when it cannot.
int OpenFolder(int parent, const std::string &part, const std::string &shown)
{
    if (mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST)
        throw Refusal(shown + ": cannot create the folder: " + strerror(errno));
    int fd = openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        throw Refusal(shown + ": cannot open the folder (a file or a symbolic link is in the way?): " +
                      strerror(errno));
    return fd;
}

}  // namespace

void RunList(const std::string &file)
{
    PayloadFile payload(file);
    PakPtr a = OpenSound(payload);
    for (const _PAKENTRY *e = a->first; e; e = e->next)
        printf("%ld\t%s\n", (long)e->size, e->name);
    if (fflush(stdout) != 0)
        throw Refusal(std::string("cannot write the list: ") + strerror(errno));
}

void RunExtract(const std::string &file, const std::string &dir)
{
    PayloadFile payload(file);
    PakPtr a = OpenSound(payload);
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw Refusal(dir + ": cannot create the folder: " + strerror(errno));
    Fd root(open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (root.get() < 0)
        throw Refusal(dir + ": cannot open the folder: " + strerror(errno));

    std::set<std::string> done;
    for (const _PAKENTRY *e = a->first; e; e = e->next) {
        std::string name = e->name;
        // The reader has refused absolute names, drives and ".." already; this guards the mapping itself.
        std::vector<std::string> parts = StoredComponents(name);
        if (!pak_name_is_safe(e->name) || parts.empty())
            throw Refusal(file + ": entry \"" + name + "\" names no file inside the folder");
        if (!done.insert(name).second) {
            fprintf(stderr, "mkinstaller: warning: entry \"%s\" appears again; keeping the first (as the installer "
                            "does)\n", e->name);
            continue;
        }
        std::string shown = dir;
        std::unique_ptr<Fd> folder;
        int parent = root.get();
        for (size_t i = 0; i + 1 < parts.size(); i++) {
            shown += "/" + parts[i];
            if (parts[i] == ".")
                continue;
            folder.reset(new Fd(OpenFolder(parent, parts[i], shown)));
            parent = folder->get();
        }
        shown += "/" + parts.back();
        Fd out(openat(parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666));
        if (out.get() < 0)
            throw Refusal(shown + ": cannot create: " + strerror(errno));
        ReadEntry(a.get(), *e, [&](const char *d, size_t n) { WriteAll(out.get(), d, n, shown); });
    }
}

int RunVerify(const std::string &file)
{
    std::vector<std::string> problems;
    std::string unreadable;
    long long entries = 0, bytes = 0;
    try {
        PayloadFile payload(file);
        problems = GzipTailProblems(payload);
        PakPtr a = payload.OpenReader();
        const char *msg = "";
        // pak_verify inflates what opening the indexed layout leaves unread and compares every header with
        // its copy in the index.
        if (pak_error(a.get(), &msg) != PAK_OK || pak_verify(a.get()) != PAK_OK) {
            pak_error(a.get(), &msg);
            problems.push_back(std::string("the package is damaged: ") + msg);
        } else {
            std::vector<std::string> more = EntryProblems(a.get());
            problems.insert(problems.end(), more.begin(), more.end());
            for (const _PAKENTRY *e = a->first; e; e = e->next) {
                entries++;
                bytes += e->size;
            }
        }
    } catch (const Failure &f) {
        unreadable = f.what();   // names the file itself
    }
    if (!unreadable.empty())
        printf("%s\n", unreadable.c_str());
    for (const std::string &p : problems)
        printf("%s: %s\n", file.c_str(), p.c_str());
    if (problems.empty() && unreadable.empty())
        printf("OK: %lld entries, %lld bytes\n", entries, bytes);
    fflush(stdout);
    return problems.empty() && unreadable.empty() ? kExitOk : kExitRefused;
}
