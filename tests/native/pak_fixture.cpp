// pak_fixture.cpp -- package archives from bytes for the tests.

#include "pak_fixture.h"

#include "gzip_writer.h"
#include "pak_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

// Works on a copy and returns it; pos + 4 must not exceed data.size().
std::string PutU32(std::string data, size_t pos, uint32_t v)
{
    pak_put_u32((unsigned char *)&data[pos], v);
    return data;
}

// length counts the bytes emitted so far, so each entry's true offset is where its data starts in
// the uncompressed archive.
std::vector<ArchivePiece> ArchivePieces(const FixtureArchive &a)
{
    std::vector<ArchivePiece> pieces;
    size_t length = 0;
    auto add = [&](bool header, const std::string &bytes) {
        pieces.push_back({header, bytes});
        length += bytes.size();
    };
    unsigned char ah[PAK_ARCHIVE_HEADER_SIZE];
    pak_make_archive_header(ah, "install.pak", a.count ? *a.count : (int32_t)a.entries.size());
    // The stream and first slots are overwritten after the header is made, so they hold a.reserved
    // rather than what pak_make_archive_header put there.
    pak_put_u32(ah + PAK_AH_STREAM, a.reserved);
    pak_put_u32(ah + PAK_AH_FIRST, a.reserved);
    add(true, std::string((const char *)ah, sizeof ah));
    for (const FixtureEntry &e : a.entries) {
        unsigned char eh[PAK_ENTRY_HEADER_SIZE];
        // For the first entry: length equals PAK_ARCHIVE_HEADER_SIZE here, so its offset is that
        // plus PAK_ENTRY_HEADER_SIZE.
        int32_t offset = (int32_t)length + PAK_ENTRY_HEADER_SIZE;
        pak_make_entry_header(eh, e.name.c_str(), e.size ? *e.size : (int32_t)e.data.size(),
                              e.offset ? *e.offset : offset);
        if (e.unterminated)
            memset(eh + PAK_EH_NAME, 'x', PAK_EH_NAME_SIZE);
        pak_put_u32(eh + PAK_EH_POSITION, (uint32_t)e.position);
        pak_put_u32(eh + PAK_EH_LOOSE, a.reserved);
        pak_put_u32(eh + PAK_EH_FILE, a.reserved);
        pak_put_u32(eh + PAK_EH_NEXT, a.reserved);
        add(true, std::string((const char *)eh, sizeof eh));
        add(false, e.data);
    }
    // An empty tail adds a piece of no bytes, which changes nothing.
    add(false, a.tail);
    return pieces;
}

std::string ArchiveBytes(const FixtureArchive &a)
{
    std::string out;
    for (const ArchivePiece &p : ArchivePieces(a))
        out += p.bytes;
    return out;
}

std::string Indexed(const FixtureArchive &a, size_t memberSize, int threads)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    EXPECT_NE(f, nullptr);
    {
        // Headers and data go through separate calls, so the writer can tell them apart. The inner
        // block ends the writer's life before fclose, and buf and len hold the output only after
        // fclose.
        IndexedWriter w(f, 6, "memory", threads, memberSize);
        for (const ArchivePiece &p : ArchivePieces(a))
            if (p.header)
                w.WriteHeader(p.bytes.data(), p.bytes.size());
            else
                w.WriteData(p.bytes.data(), p.bytes.size());
        w.Finish();
    }
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

std::string Gzip(const std::string &data, int members)
{
    std::string out;
    size_t start = 0;
    for (int m = 0; m < members; m++) {
        // Splits by proportion: 1000 bytes in 3 members end at 333, 666 and 1000; the last member
        // takes the rest exactly.
        size_t end = m + 1 == members ? data.size() : data.size() * (m + 1) / members;
        z_stream z{};
        // windowBits 15 + 16 makes zlib write a gzip header and trailer around the deflate data.
        EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string piece = data.substr(start, end - start);
        // deflateBound plus slack lets a single Z_FINISH call complete the member, which the
        // Z_STREAM_END check relies on.
        std::vector<unsigned char> buf(deflateBound(&z, piece.size()) + 64);
        z.next_in = (Bytef *)piece.data();
        z.avail_in = (uInt)piece.size();
        z.next_out = buf.data();
        z.avail_out = (uInt)buf.size();
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.append((const char *)buf.data(), buf.size() - z.avail_out);
        deflateEnd(&z);
        start = end;
    }
    return out;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    // The ASSERT returns only from this helper; the calling test goes on.
    ASSERT_TRUE(f.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir()
{
    char pattern[] = "/tmp/pak_test-XXXXXX";
    const char *made = mkdtemp(pattern);
    // On failure path_ stays empty, so the destructor removes nothing.
    path_ = made ? made : "";
    EXPECT_FALSE(path_.empty()) << "cannot create a temporary folder";
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ec);
}

ScopedCwd::ScopedCwd(const std::string &dir)
{
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(chdir(dir.c_str()), 0);
}

ScopedCwd::~ScopedCwd()
{
    if (chdir(old_.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << old_;
}
