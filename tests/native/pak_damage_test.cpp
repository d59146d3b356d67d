// pak_damage_test.cpp -- damaged and hostile packages: the reader reports them through pak_error, leaves the
// archive without entries, and never crashes.

#include "pak.h"
#include "pak_fixture.h"
#include "pak_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// The base archive every case starts from: three entries, whose first (install.dat) holds 22 bytes
// of CR LF lines and whose middle one holds 3004 bytes (3000 'b' plus "tail"), so its data
// outweighs the headers around it.
FixtureArchive Small()
{
    FixtureArchive a;
    a.entries = {{".\\install.dat", "T\r\nx.exe\r\nG\r\nP\r\n0\r\n0\r\n"},
                 {".\\data\\blob.bin", std::string(3000, 'b') + "tail"},
                 {".\\readme.txt", "read me\r\n"}};
    return a;
}

// Opens bytes written to a file and returns the archive; checks the invariant every damaged archive keeps.
Pak OpenBytes(const TempDir &dir, const std::string &bytes)
{
    unlink((dir / "p.pak").c_str());   // a new file each time: rewriting one in place waits for the disk
    WriteFile(dir / "p.pak", bytes);
    Pak a(pak_open((dir / "p.pak").c_str()));
    if (pak_error(a.get(), NULL) != PAK_OK) {
        // pak_open is expected to return an archive object even for a damaged file, since it is
        // dereferenced here and its error is read from it later.
        EXPECT_EQ(a->first, nullptr) << "a damaged archive has no entries";
        EXPECT_EQ(a->count, 0);
    }
    return a;
}

// Only a marker: the loop tests for it before comparing, so it must not equal any PAK_E* code used
// in the table.
const int kAnyError = -1;

struct Damage {
    const char *label;
    std::string bytes;
    int error;   // the PAK_E* code, or kAnyError where the fault shows first in whatever the misread bytes hold
};

// Returns the gzip stream of a with the byte at pos (counted from the end when negative) replaced.
std::string Patched(std::string gz, long pos, unsigned char value)
{
    // The stream is taken by value, so the caller's copy stays sound; for example pos -8 on a
    // 100-byte stream patches index 92, the first byte of the gzip trailer's CRC-32.
    gz[pos < 0 ? gz.size() + pos : (size_t)pos] = (char)value;
    return gz;
}

// Captureless lambdas convert to this function pointer; each call edits a fresh Small(), so cases
// do not share changes.
FixtureArchive With(void (*change)(FixtureArchive &))
{
    FixtureArchive a = Small();
    change(a);
    return a;
}

TEST(PakDamage, EachFaultIsReportedWithItsCode)
{
    const std::string gz = Gzip(ArchiveBytes(Small()));
    const std::string raw = ArchiveBytes(Small());
    // Trailer offsets: -8 is the CRC-32's low byte, -4 the stored length's low byte. Header byte 2
    // is the method (deflate is 8) and 0xE0 sets the three reserved flag bits. Entry 0's size of
    // 40 against its 22 data bytes makes the reader look for the next header 18 bytes into the
    // blob's data.
    const Damage cases[] = {
        {"empty file", "", PAK_ETRUNC},
        {"archive header cut short", raw.substr(0, 100), PAK_ETRUNC},
        {"gzip stream cut inside the deflate data", gz.substr(0, gz.size() / 2), PAK_ETRUNC},
        {"gzip stream without its trailer", gz.substr(0, gz.size() - 8), PAK_ETRUNC},
        {"gzip stream cut inside its trailer", gz.substr(0, gz.size() - 3), PAK_ETRUNC},
        {"wrong CRC-32", Patched(gz, -8, (unsigned char)(gz[gz.size() - 8] ^ 0x55)), PAK_ECRC},
        {"wrong length in the trailer", Patched(gz, -4, (unsigned char)(gz[gz.size() - 4] ^ 0x01)), PAK_ECRC},
        {"compression method other than deflate", Patched(gz, 2, 7), PAK_EDATA},
        {"reserved gzip flag bits", Patched(gz, 3, 0xE0), PAK_EDATA},
        {"uncompressed stream ends inside an entry's data", raw.substr(0, raw.size() - 20), PAK_ETRUNC},
        {"count larger than the entries present",
         Gzip(ArchiveBytes(With([](FixtureArchive &a) { a.count = 4; }))), PAK_ETRUNC},
        {"negative size",
         Gzip(ArchiveBytes(With([](FixtureArchive &a) { a.entries[1].size = -1; }))), PAK_EFORMAT},
        {"size larger than the data (the next header is misplaced)",
         Gzip(ArchiveBytes(With([](FixtureArchive &a) { a.entries[0].size = 40; }))), kAnyError},
        {"offset that does not follow its header",
         Gzip(ArchiveBytes(With([](FixtureArchive &a) { a.entries[2].offset = 228; }))), PAK_EFORMAT},
        {"name without a terminator",
         Gzip(ArchiveBytes(With([](FixtureArchive &a) { a.entries[1].unterminated = true; }))), PAK_EFORMAT},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        Pak a = OpenBytes(dir, c.bytes);
        // Starting from "" means the EXPECT_STRNE below fails whenever pak_error leaves msg
        // untouched, so every fault must come with a message.
        const char *msg = "";
        if (c.error == kAnyError)
            EXPECT_NE(pak_error(a.get(), &msg), PAK_OK);
        else
            EXPECT_EQ(pak_error(a.get(), &msg), c.error) << msg;
        EXPECT_STRNE(msg, "");
    }
}

TEST(PakDamage, NamesThatLeaveTheInstallationFolderAreRefused)
{
    const char *unsafe[] = {".\\..\\evil.txt", "..\\evil.txt", ".\\a\\..\\..\\evil.txt", ".\\a/../../evil.txt",
                            "\\windows\\evil.txt", "/etc/evil", "c:\\evil.txt", ".\\file.txt:stream",
                            ".\\a\\...\\evil.txt", ".\\a\\. .\\evil.txt", ""};
    for (const char *name : unsafe) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        EXPECT_EQ(pak_name_is_safe(name), 0);
        FixtureArchive a = Small();
        // The bad name is added as a fourth entry behind three sound ones, so one unsafe name is
        // enough to refuse the whole archive.
        a.entries.push_back({name, "x"});
        TempDir dir;
        Pak p = OpenBytes(dir, Gzip(ArchiveBytes(a)));
        EXPECT_EQ(pak_error(p.get(), NULL), PAK_EUNSAFE);
        // With no entries the look-up cannot reach the unsafe member either.
        EXPECT_EQ(pak_fopen(p.get(), name, "rb"), nullptr);
    }
    // Accepted: a "." component, dots inside a component rather than a whole ".." component, a
    // bare relative name, and a space inside a component.
    for (const char *name : {".\\install.dat", ".\\a\\.\\b.txt", ".\\..a\\b..txt", "a.txt", ".\\a b\\c"})
        EXPECT_EQ(pak_name_is_safe(name), 1) << name;
}

TEST(PakDamage, EveryFlippedByteOfTheGzipStreamIsCaughtOrHarmless)
{
    const std::string gz = Gzip(ArchiveBytes(Small()));
    TempDir dir;
    // One folder serves every position; OpenBytes unlinks the file before each write.
    for (size_t pos = 0; pos < gz.size(); pos++) {
        std::string bad = gz;
        // Complementing the byte changes it whatever it held, so no position is skipped by chance.
        bad[pos] = (char)~bad[pos];
        Pak a = OpenBytes(dir, bad);
        // Bytes 4-9 (modification time, extra flags, operating system) are not looked at.
        if (pos >= 4 && pos <= 9) {
            EXPECT_EQ(pak_error(a.get(), NULL), PAK_OK) << "byte " << pos;
            EXPECT_EQ(a->count, 3);
        } else {
            EXPECT_NE(pak_error(a.get(), NULL), PAK_OK) << "byte " << pos << " flipped went unnoticed";
        }
    }
}

TEST(PakDamage, EveryShortenedStreamIsReported)
{
    const std::string raw = ArchiveBytes(Small());
    const std::string gz = Gzip(raw);
    TempDir dir;
    // Looping over pointers lets the message tell the two forms apart by address; each prefix from
    // length 0 (an empty file) up to one byte short must fail.
    for (const std::string *full : {&gz, &raw})
        for (size_t len = 0; len < full->size(); len++) {
            Pak a = OpenBytes(dir, full->substr(0, len));
            EXPECT_NE(pak_error(a.get(), NULL), PAK_OK) << (full == &gz ? "gzip" : "raw") << " cut to " << len;
        }
}

TEST(PakDamage, ReportIsKeptAndMembersFallBackToLooseFiles)
{
    TempDir dir;
    // Loose files are looked up relative to the working directory, so the readme.txt written next
    // lies beside the package.
    ScopedCwd cwd(dir.path());
    WriteFile("readme.txt", "loose");
    std::string gz = Gzip(ArchiveBytes(Small()));
    // Flips the low bit of the stored CRC-32, leaving the data sound, so only the check fails.
    gz[gz.size() - 8] ^= 1;
    Pak a = OpenBytes(dir, gz);
    const char *msg = "";
    ASSERT_EQ(pak_error(a.get(), &msg), PAK_ECRC);
    EXPECT_NE(strstr(msg, "check"), nullptr) << msg;
    // The bare name is used; with the archive left empty, the handle comes from the loose file on
    // disk, shown by loose being 1.
    Handle h(pak_fopen(a.get(), "readme.txt", "rb"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->loose, 1);
    // Opening a loose file leaves the recorded error in place.
    EXPECT_EQ(pak_error(a.get(), NULL), PAK_ECRC);
}

TEST(PakDamage, DescriptorOpenedOnAGoodStreamAndAClosedOne)
{
    // pak_dopen reads through the descriptor it is given and owns it, also when it cannot be used.
    TempDir dir;
    WriteFile(dir / "p.pak", Gzip(ArchiveBytes(Small())));
    int fd = open((dir / "p.pak").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Pak a(pak_dopen(fd, "given.pak"));
    EXPECT_EQ(pak_error(a.get(), NULL), PAK_OK);
    EXPECT_EQ(a->count, 3);
    // ArchivePieces writes "install.pak" into the archive header; the name passed to pak_dopen
    // does not replace it.
    EXPECT_STREQ(a->name, "install.pak") << "the stored name stays";

    // The test does not close fd itself, since the archive owns it; -1 must still give an archive
    // object, holding PAK_EREAD and no entries.
    Pak b(pak_dopen(-1, "bad"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(pak_error(b.get(), NULL), PAK_EREAD);
    EXPECT_EQ(b->first, nullptr);
}

}  // namespace
