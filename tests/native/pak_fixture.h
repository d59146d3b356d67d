// pak_fixture.h -- builds package archives from bytes for the tests: headers written with pak_format.h,
// compressed with zlib, with every field open to a deliberate fault.
#ifndef TESTS_PAK_FIXTURE_H
#define TESTS_PAK_FIXTURE_H

#include "pak.h"

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct FixtureEntry {
    std::string name;
    std::string data;
    std::optional<int32_t> size;       // stored size instead of data.size()
    std::optional<int32_t> offset;     // stored offset instead of the true one
    int32_t position = 0;              // stored position
    bool unterminated = false;         // fill all 64 name bytes, no terminator
};

struct FixtureArchive {
    std::vector<FixtureEntry> entries;
    std::optional<int32_t> count;      // stored count instead of entries.size()
    uint32_t reserved = 0;             // value written into every reserved slot
    std::string tail;                  // bytes appended after the last entry
};

// An open archive and an open member or loose file, closed when they go.
struct PakCloser {
    void operator()(_PAKFILE *a) const { pak_close(a); }
};
using Pak = std::unique_ptr<_PAKFILE, PakCloser>;
struct HandleCloser {
    void operator()(_PAKENTRY *h) const { pak_fclose(h); }
};
using Handle = std::unique_ptr<_PAKENTRY, HandleCloser>;

// The uncompressed archive bytes of a, piece by piece: each header, each entry's data, the tail.
struct ArchivePiece {
    bool header;
    std::string bytes;
};
std::vector<ArchivePiece> ArchivePieces(const FixtureArchive &a);

// Returns the uncompressed archive bytes of a.
std::string ArchiveBytes(const FixtureArchive &a);

// Returns a compressed in the indexed layout by the builder's writer, with members of at most memberSize
// archive bytes, compressed on threads threads.
std::string Indexed(const FixtureArchive &a, size_t memberSize, int threads = 1);

// Returns data compressed as gzip members (data split into `members` pieces, each its own member), as zlib's
// gzip writer produces them.
std::string Gzip(const std::string &data, int members = 1);

// Returns data with the four bytes at pos replaced by v, little-endian.
std::string PutU32(std::string data, size_t pos, uint32_t v);

// Writes bytes to path (replacing it); fails the current test when it cannot.
void WriteFile(const std::string &path, const std::string &bytes);

// Returns the content of path, or "" when it cannot be read.
std::string ReadFile(const std::string &path);

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes a folder the working directory for the object's lifetime (loose files are opened relative to it).
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir);
    ~ScopedCwd();

private:
    std::string old_;
};

#endif
