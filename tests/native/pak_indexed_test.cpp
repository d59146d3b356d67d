// pak_indexed_test.cpp -- the indexed layout: every pak_* call gives the same results on it as on the plain
// layouts, damage is found when the package is opened (or is harmless), a header copy that disagrees with the
// data fails the read that reaches it, and the read-ahead threads stop cleanly whenever the archive is closed.

#include "gzip_writer.h"
#include "pak.h"
#include "pak_fixture.h"
#include "pak_format.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Bytes that compress a little and show misplaced reads: a counter mixed with a pseudo-random stream.
std::string Noise(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)((seed >> 24) & 0x0f ? (seed >> 16) : i);
    }
    return s;
}

// Lines of text, CR LF ended, one of them long.
std::string Lines(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += "line " + std::to_string(i) + (i == 3 ? std::string(300, 'x') : "") + "\r\n";
    return s;
}

// Entries that span members, headers that end members, an empty entry, two base names alike, a stored
// position, junk in the reserved slots.
FixtureArchive Sample()
{
    FixtureArchive a;
    a.reserved = 0xDEADBEEF;
    a.entries = {
        {".\\a\\big.bin", Noise(5000, 1)},
        {".\\a\\notes.txt", Lines(40)},
        {".\\empty.txt", ""},
        {".\\install.dat", "Title\r\nx.exe\r\nGroup\r\n\r\n0\r\n0\r\n"},
        {".\\b\\notes.txt", Lines(3)},
        {".\\b\\small.bin", Noise(90, 2)},
        {".\\offset.txt", "0123456789abcdef\r\n", {}, {}, 4},
        {".\\before.txt", "a stored position before the archive", {}, {}, -100000},
        {".\\z.bin", Noise(2100, 3)},
    };
    return a;
}

// Returns the payload with its last member replaced by a plain gzip member of the same archive bytes.
std::string LastMemberPlain(const std::string &indexed, const std::string &archive)
{
    size_t at = 0, last = 0;
    uint32_t lastData = 0;
    while (at < indexed.size()) {
        last = at;
        lastData = pak_get_u32((const unsigned char *)indexed.data() + at + PAK_IX_DATA_LENGTH);
        at += pak_get_u32((const unsigned char *)indexed.data() + at + PAK_IX_MEMBER_LENGTH);
    }
    return indexed.substr(0, last) + Gzip(archive.substr(archive.size() - lastData));
}

// Runs a fixed series of reader calls on the package bytes and returns what every call gave: entries, data,
// return values, positions, ends. Two packages of the same archive must give the same transcript.
std::vector<std::string> Transcript(const std::string &bytes, int readahead, int *layout = nullptr)
{
    std::vector<std::string> t;
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile("install.pak", bytes);
    Pak a(pak_open("install.pak"));
    const char *msg = "";
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_OK) << msg;
    if (layout)
        *layout = a->layout;
    pak_set_readahead(a.get(), readahead);
    auto note = [&](const std::string &what, const std::string &data, int64_t n, const _PAKENTRY *h) {
        t.push_back(what + " -> " + std::to_string(n) + " [" + data + "] pos " +
                    std::to_string(h ? h->position : -1) + " eof " + std::to_string(pak_feof(a.get(), (_PAKENTRY *)h)));
    };
    auto read = [&](_PAKENTRY *h, int n) {
        std::string buf((size_t)n, '\0');
        int got = pak_fread(a.get(), h, &buf[0], n);
        buf.resize(got > 0 ? (size_t)got : 0);
        note("fread " + std::to_string(n), buf, got, h);
    };
    auto gets = [&](_PAKENTRY *h, int capacity) {
        std::string buf((size_t)capacity, '\x7f');
        int len = pak_fgets(a.get(), h, &buf[0], capacity);
        note("fgets " + std::to_string(capacity), buf.substr(0, buf.find('\0')), len, h);
        return len;
    };

    t.push_back("count " + std::to_string(a->count) + " length " + std::to_string(a->length) + " trailing " +
                std::to_string(a->trailing));
    std::vector<const _PAKENTRY *> entries;
    for (const _PAKENTRY *e = a->first; e; e = e->next) {
        t.push_back(std::string(e->name) + " " + std::to_string(e->size) + " " + std::to_string(e->offset) + " " +
                    std::to_string(e->position));
        entries.push_back(e);
    }
    // Every entry whole, last to first: each open moves the shared stream backwards.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        Handle h(pak_fopen(a.get(), (*it)->name, "rb"));
        read(h.get(), (*it)->size);
    }
    // The first entry in odd pieces, on past its end into the next header and data.
    {
        Handle h(pak_fopen(a.get(), ".\\a\\big.bin", "rb"));
        while (h->position < h->size + 400)
            read(h.get(), 37);
    }
    // A member read by lines, on past its end: lines come from wherever the stream stands.
    for (int capacity : {5, 128}) {
        Handle h(pak_fopen(a.get(), "notes.txt", "rb"));
        for (int i = 0; i < 60 && gets(h.get(), capacity) > 0; i++)
            ;
    }
    // Two handles interleaved; a line read after a block read goes on from the block's end.
    {
        Handle x(pak_fopen(a.get(), ".\\z.bin", "rb")), y(pak_fopen(a.get(), ".\\b\\notes.txt", "rb"));
        read(x.get(), 10);
        read(y.get(), 10);
        read(x.get(), 1000);
        gets(y.get(), 64);
        read(y.get(), 3);
        gets(y.get(), 64);
    }
    // The last entry and beyond the end of the archive; then a line at the very end.
    {
        Handle h(pak_fopen(a.get(), ".\\z.bin", "rb"));
        read(h.get(), h->size + 50);
        read(h.get(), 10);
        gets(h.get(), 16);
    }
    // The stored position moves where an opened member starts, also to before the archive.
    {
        Handle h(pak_fopen(a.get(), "offset.txt", "rb"));
        gets(h.get(), 64);
        Handle b(pak_fopen(a.get(), "before.txt", "rb"));
        read(b.get(), 10);
        gets(b.get(), 10);
    }
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_OK) << msg;
    EXPECT_EQ(pak_verify(a.get()), PAK_OK);
    return t;
}

TEST(PakIndexed, EveryCallGivesWhatThePlainLayoutsGive)
{
    const FixtureArchive fixture = Sample();
    const std::string raw = ArchiveBytes(fixture);
    const std::vector<std::string> want = Transcript(raw, 0);
    struct Form {
        const char *label;
        std::string bytes;
        int layout;
    };
    const Form forms[] = {
        {"one gzip member", Gzip(raw), PAK_LAYOUT_GZIP},
        {"three gzip members", Gzip(raw, 3), PAK_LAYOUT_GZIP},
        {"indexed, members of 1 MiB", Indexed(fixture, PAK_MEMBER_DATA_MAX), PAK_LAYOUT_INDEXED},
        {"indexed, members of 700 bytes", Indexed(fixture, 700), PAK_LAYOUT_INDEXED},
        {"indexed, members of 100 bytes, compressed on 3 threads", Indexed(fixture, 100, 3), PAK_LAYOUT_INDEXED},
        {"indexed, 4 bytes behind the last member", Indexed(fixture, 700) + "\x10\x20\x30\x40", PAK_LAYOUT_INDEXED},
        {"indexed but the last member plain", LastMemberPlain(Indexed(fixture, 700), raw), PAK_LAYOUT_GZIP},
    };
    EXPECT_EQ(Indexed(fixture, 100, 3), Indexed(fixture, 100, 1)) << "the output depends on the thread count";
    for (const Form &form : forms) {
        for (int readahead : {0, 1, 3}) {
            SCOPED_TRACE(std::string(form.label) + ", read-ahead threads " + std::to_string(readahead));
            int layout = -1;
            std::vector<std::string> got = Transcript(form.bytes, readahead, &layout);
            EXPECT_EQ(layout, form.layout);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); i++)
                EXPECT_EQ(got[i], want[i]) << "call " << i;
        }
    }
}

// Opens bytes; returns the archive, checking that a damaged one has no entries.
Pak Open(const TempDir &dir, const std::string &bytes)
{
    unlink((dir / "p.pak").c_str());   // a new file each time: rewriting one in place waits for the disk
    WriteFile(dir / "p.pak", bytes);
    Pak a(pak_open((dir / "p.pak").c_str()));
    if (pak_error(a.get(), NULL) != PAK_OK)
        EXPECT_EQ(a->first, nullptr);
    return a;
}

// Returns "" when every entry of a reads back as in fixture and pak_verify finds nothing; else what differs.
std::string ReadsBackExactly(_PAKFILE *a, const FixtureArchive &fixture)
{
    const _PAKENTRY *e = a->first;
    for (const FixtureEntry &want : fixture.entries) {
        if (!e || want.name != e->name)
            return "the directory differs at " + want.name;
        std::string buf(want.data.size(), '\0');
        Handle h(pak_fopen(a, e->name, "rb"));
        pak_fread(a, h.get(), &buf[0], (int)buf.size());
        if (buf != want.data)
            return "the data of " + want.name + " differs";
        e = e->next;
    }
    return pak_verify(a) == PAK_OK ? "" : "pak_verify finds a fault";
}

TEST(PakIndexed, EveryFlippedOrMissingByteIsFoundAtOpeningOrHarmless)
{
    FixtureArchive fixture;
    fixture.entries = {{".\\a\\big.bin", Noise(1500, 1)},
                       {".\\install.dat", "Title\r\nx.exe\r\nGroup\r\n\r\n0\r\n0\r\n"},
                       {".\\b\\notes.txt", Lines(3)}};
    const std::string gz = Indexed(fixture, 400);
    TempDir dir;
    int found = 0;
    // From byte 2 on: without the magic bytes a file is read as an uncompressed archive, whatever it holds.
    for (size_t pos = 2; pos < gz.size(); pos++) {
        std::string bad = gz;
        bad[pos] = (char)~bad[pos];
        Pak a = Open(dir, bad);
        pak_set_readahead(a.get(), 0);
        if (pak_error(a.get(), NULL) != PAK_OK)
            found++;
        else
            EXPECT_EQ(ReadsBackExactly(a.get(), fixture), "") << "byte " << pos << " flipped";
    }
    // Harmless are the bytes no reader looks at (modification time, extra flags, operating system) and the
    // subfield's ID (without it the package is read the plain way, which skips the extra field).
    EXPECT_GT(found, (int)gz.size() * 9 / 10) << found << " of " << gz.size();
    for (size_t len = 0; len < gz.size(); len++) {
        Pak a = Open(dir, gz.substr(0, len));
        EXPECT_NE(pak_error(a.get(), NULL), PAK_OK) << "cut to " << len;
    }
}

TEST(PakIndexed, HeaderCopyThatDiffersFromTheDataFailsTheReadThatReachesIt)
{
    // Two members with sound CRCs, the second one's index copying its entry header with one reserved byte
    // changed: nothing shows it before that member is inflated.
    const FixtureArchive fixture = Sample();
    std::vector<ArchivePiece> pieces = ArchivePieces(fixture);
    std::vector<unsigned char> first, second, firstCopies, secondCopies;
    for (size_t i = 0; i < pieces.size(); i++) {
        bool late = i >= 5;   // from the third entry's header on
        std::vector<unsigned char> &data = late ? second : first, &copies = late ? secondCopies : firstCopies;
        data.insert(data.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
        if (pieces[i].header)
            copies.insert(copies.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
    }
    ASSERT_TRUE(pieces[5].header);
    secondCopies[PAK_EH_LOOSE] ^= 1;
    std::vector<unsigned char> m1 = CompressMember(first, firstCopies, 6), m2 = CompressMember(second, secondCopies, 6);
    std::string bytes(m1.begin(), m1.end());
    bytes.append(m2.begin(), m2.end());

    TempDir dir;
    Pak a = Open(dir, bytes);
    ASSERT_EQ(pak_error(a.get(), NULL), PAK_OK);
    ASSERT_EQ(a->layout, PAK_LAYOUT_INDEXED);
    EXPECT_EQ(a->members, 2);
    Handle big(pak_fopen(a.get(), ".\\a\\big.bin", "rb"));
    std::string buf(5000, '\0');
    EXPECT_EQ(pak_fread(a.get(), big.get(), &buf[0], 5000), 5000);
    EXPECT_EQ(buf, fixture.entries[0].data) << "the first member is sound";
    Handle later(pak_fopen(a.get(), ".\\z.bin", "rb"));
    EXPECT_EQ(pak_fread(a.get(), later.get(), &buf[0], 100), -1);
    const char *msg = "";
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_EFORMAT);
    EXPECT_NE(strstr(msg, "differs from its copy"), nullptr) << msg;
    // Every later read fails too, also in the sound member.
    big->position = 0;
    EXPECT_EQ(pak_fread(a.get(), big.get(), &buf[0], 10), -1);

    Pak b = Open(dir, bytes);
    EXPECT_EQ(pak_verify(b.get()), PAK_EFORMAT);
}

TEST(PakIndexed, DataCrcThatDisagreesIsFoundByVerify)
{
    // A member built with a wrong CRC-32 of its data in the trailer, and the CRC-32 of its compressed bytes
    // computed over that: reads take the compressed bytes as checked, pak_verify checks the data too.
    FixtureArchive fixture;
    fixture.entries = {{".\\install.dat", "T\r\nx\r\nG\r\n\r\n0\r\n0\r\n"}};
    std::string bytes = Indexed(fixture, PAK_MEMBER_DATA_MAX);
    unsigned char *m = (unsigned char *)&bytes[0];
    m[bytes.size() - 8] ^= 0x40;
    pak_put_u32(m + PAK_IX_CRC, (uint32_t)crc32(0L, m + PAK_IX_MEMBER_LENGTH, (uInt)bytes.size() - PAK_IX_MEMBER_LENGTH));
    TempDir dir;
    Pak a = Open(dir, bytes);
    ASSERT_EQ(a->layout, PAK_LAYOUT_INDEXED);
    EXPECT_EQ(ReadsBackExactly(a.get(), fixture), "pak_verify finds a fault");
    const char *msg = "";
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_ECRC) << msg;
}

TEST(PakIndexed, ReadAheadStopsWheneverTheArchiveIsClosed)
{
    FixtureArchive fixture;
    fixture.entries = {{".\\big.bin", Noise(200000, 9)}, {".\\install.dat", "T\r\nx\r\nG\r\n\r\n0\r\n0\r\n"}};
    const std::string bytes = Indexed(fixture, 2000);
    TempDir dir;
    WriteFile(dir / "p.pak", bytes);
    for (int round = 0; round < 60; round++) {
        Pak a(pak_open((dir / "p.pak").c_str()));
        ASSERT_EQ(a->layout, PAK_LAYOUT_INDEXED);
        pak_set_readahead(a.get(), 1 + round % 3);
        if (round % 4 == 0)
            continue;   // closed before any read: no thread was started
        Handle h(pak_fopen(a.get(), "big.bin", "rb"));
        // Jump about, so that the workers are busy with members the reader no longer wants.
        int at = (round * 7919) % 190000;
        h->position = at;
        char buf[64];
        ASSERT_EQ(pak_fread(a.get(), h.get(), buf, sizeof buf), (int)sizeof buf);
        EXPECT_EQ(std::string(buf, sizeof buf), fixture.entries[0].data.substr((size_t)at, sizeof buf));
        if (round % 2)
            pak_set_readahead(a.get(), 2);   // stops the running workers; the next read starts others
        h->position = 199000;
        ASSERT_EQ(pak_fread(a.get(), h.get(), buf, sizeof buf), (int)sizeof buf);
    }
}

}  // namespace
