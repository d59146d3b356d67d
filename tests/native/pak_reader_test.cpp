// pak_reader_test.cpp -- the package reader on sound packages: payload forms, look-up, reads, lines, ends.

#include "pak.h"
#include "pak_fixture.h"
#include "pak_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kDescriptor = "Sample App\r\nsampleapp.exe\r\nSample App\r\nSample Co\r\n0\r\n0\r\nFirst info\r\n"
                                "Second info\r\n";
const std::string kLongName = ".\\" + std::string(61, 'n');   // 63 characters: the longest stored name

// The package most tests read: nested names, two entries with one base name, an empty entry, the longest
// name, a capital letter, and a last member made of lines.
FixtureArchive Standard(uint32_t reserved = 0)
{
    FixtureArchive a;
    a.reserved = reserved;
    a.entries = {
        {".\\docs\\readme.txt", "docs readme\r\n"},
        {".\\empty.txt", ""},
        {".\\install.dat", kDescriptor},
        {".\\lang\\english.txt", "hello\r\nworld\r\n"},
        {kLongName, "long name"},
        {".\\readme.txt", "top readme\r\n"},
        {".\\Caps.txt", "capital"},
        {".\\zlast.txt", "one\r\ntwo\r\n"},
    };
    return a;
}

// Returns n bytes read through the handle in one pak_fread.
std::string Read(_PAKFILE *a, _PAKENTRY *h, int n)
{
    std::string buf((size_t)n, '\0');
    int got = pak_fread(a, h, &buf[0], n);
    buf.resize(got > 0 ? (size_t)got : 0);
    return buf;
}

// Writes the archive to dir/install.pak, opens it and checks that the reader found no fault.
Pak OpenWritten(const TempDir &dir, const std::string &bytes)
{
    WriteFile(dir / "install.pak", bytes);
    Pak a(pak_open((dir / "install.pak").c_str()));
    const char *msg = "";
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_OK) << msg;
    return a;
}

struct PayloadForm {
    const char *label;
    std::function<std::string(const std::string &)> encode;
    uint32_t reserved;
};

TEST(PakReader, EveryPayloadFormGivesTheSameEntriesAndData)
{
    const PayloadForm forms[] = {
        {"one gzip member", [](const std::string &s) { return Gzip(s); }, 0},
        {"two gzip members", [](const std::string &s) { return Gzip(s, 2); }, 0},
        {"three gzip members, junk in reserved slots", [](const std::string &s) { return Gzip(s, 3); }, 0xDEADBEEF},
        {"uncompressed archive", [](const std::string &s) { return s; }, 0},
        {"uncompressed archive, junk in reserved slots", [](const std::string &s) { return s; }, 0xFFFFFFFF},
    };
    for (const PayloadForm &form : forms) {
        SCOPED_TRACE(form.label);
        TempDir dir;
        FixtureArchive fixture = Standard(form.reserved);
        Pak a = OpenWritten(dir, form.encode(ArchiveBytes(fixture)));
        EXPECT_STREQ(a->name, "install.pak");
        ASSERT_EQ(a->count, (int32_t)fixture.entries.size());
        EXPECT_EQ(a->trailing, 0);

        int32_t offset = PAK_ARCHIVE_HEADER_SIZE;
        const _PAKENTRY *e = a->first;
        for (const FixtureEntry &want : fixture.entries) {
            ASSERT_NE(e, nullptr);
            EXPECT_STREQ(e->name, want.name.c_str());
            EXPECT_EQ(e->size, (int32_t)want.data.size());
            // Each header lies directly behind the previous data: an empty entry takes 88 bytes.
            EXPECT_EQ(e->offset, offset + PAK_ENTRY_HEADER_SIZE);
            EXPECT_EQ(e->loose, 0);
            EXPECT_EQ(e->file, nullptr);
            offset += PAK_ENTRY_HEADER_SIZE + e->size;
            e = e->next;
        }
        EXPECT_EQ(e, nullptr) << "the list ends after count entries, whatever the stored next slot holds";

        // Read in reverse order, so that each open seeks backwards through the shared stream.
        for (auto it = fixture.entries.rbegin(); it != fixture.entries.rend(); ++it) {
            if (it->name == ".\\Caps.txt")
                continue;   // never found: see the look-up table
            Handle h(pak_fopen(a.get(), it->name.c_str(), "rb"));
            ASSERT_NE(h, nullptr) << it->name;
            EXPECT_EQ(h->loose, 0);
            EXPECT_EQ(Read(a.get(), h.get(), h->size), it->data) << it->name;
        }
    }
}

TEST(PakReader, CountBelowOneMeansNoEntriesEvenWithHeadersBehind)
{
    for (int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        FixtureArchive fixture = Standard();
        fixture.count = count;
        Pak a = OpenWritten(dir, Gzip(ArchiveBytes(fixture)));
        EXPECT_EQ(a->first, nullptr);
        EXPECT_GT(a->trailing, 0);
        // With no entries every name is a loose file; none of these exists on disk.
        EXPECT_EQ(pak_fopen(a.get(), "install.dat", "rb"), nullptr);
    }
}

enum Found { kMember, kLoose, kNothing };

struct LookUp {
    std::string request;
    Found found;
    std::string data;   // what the handle reads
};

TEST(PakReader, LookUpByBaseNameThenFullNameLowerCasedWithLooseFallback)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    // Loose files in the working directory. On Linux a backslash is an ordinary file-name character.
    WriteFile("caps.txt", "loose caps");
    WriteFile("lang\\english.txt", "loose lang");
    WriteFile("notinpak.txt", "loose file");
    const std::string name127 = std::string(116, 'a') + "install.dat";
    const std::string name128 = "b" + name127;
    WriteFile(name127, "127 characters");
    WriteFile(name128, "128 characters");

    const LookUp cases[] = {
        {"install.dat", kMember, kDescriptor},
        {"INSTALL.DAT", kMember, kDescriptor},
        {".\\lang\\english.txt", kMember, "hello\r\nworld\r\n"},
        {".\\LANG\\English.TXT", kMember, "hello\r\nworld\r\n"},
        {"english.txt", kMember, "hello\r\nworld\r\n"},
        {"lang\\english.txt", kLoose, "loose lang"},     // neither a base name nor a stored name
        {"readme.txt", kMember, "docs readme\r\n"},       // the first entry of that base name
        {".\\readme.txt", kMember, "top readme\r\n"},
        {kLongName, kMember, "long name"},
        {"Caps.txt", kLoose, "loose caps"},               // the stored capital is never matched
        {".\\Caps.txt", kNothing, ""},
        {"notinpak.txt", kLoose, "loose file"},
        {"missing.txt", kNothing, ""},
        {"", kNothing, ""},
        {name127, kLoose, "127 characters"},
        {name128, kNothing, ""},                           // longer than the working buffer: refused
    };
    for (const LookUp &c : cases) {
        SCOPED_TRACE("request \"" + c.request + "\"");
        Handle h(pak_fopen(a.get(), c.request.c_str(), "rb"));
        if (c.found == kNothing) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->loose, c.found == kLoose ? 1 : 0);
        EXPECT_EQ(h->position, 0);
        EXPECT_EQ(h->size, (int32_t)c.data.size());
        EXPECT_EQ(Read(a.get(), h.get(), h->size), c.data);
    }
}

// The look-up resumes after the entry it found last when the stored names ascend (so an installation's walk in
// stored order stays linear); whatever was opened before, a request still gets the first entry that matches.
TEST(PakReader, LookUpGivesTheFirstMatchWhateverWasOpenedBefore)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    FixtureArchive ascending;
    ascending.entries = {{".\\a\\x.txt", "a x"}, {".\\b\\x.txt", "b x"}, {".\\install.dat", kDescriptor},
                         {".\\m.txt", "m"}, {".\\z.txt", "z"}};
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(ascending)));
    EXPECT_EQ(a->ascending, 1);
    std::vector<std::pair<std::string, std::string>> requests = {
        {".\\a\\x.txt", "a x"}, {".\\b\\x.txt", "b x"}, {"x.txt", "a x"}, {".\\z.txt", "z"}, {"install.dat", kDescriptor},
        {".\\m.txt", "m"}};
    std::sort(requests.begin(), requests.end());
    do {   // every order of the requests
        for (const auto &r : requests) {
            Handle h(pak_fopen(a.get(), r.first.c_str(), "rb"));
            ASSERT_NE(h, nullptr) << r.first;
            EXPECT_EQ(Read(a.get(), h.get(), h->size), r.second) << r.first;
        }
    } while (std::next_permutation(requests.begin(), requests.end()));
    EXPECT_EQ(pak_fopen(a.get(), ".\\missing.txt", "rb"), nullptr);

    // A package of another writer may hold a name twice: the names do not ascend, and the first one wins even
    // after a later entry was opened.
    TempDir dir2;
    ScopedCwd cwd2(dir2.path());
    FixtureArchive twice;
    twice.entries = {{".\\a.txt", "first"}, {".\\b.txt", "b"}, {".\\a.txt", "second"}, {".\\install.dat", kDescriptor}};
    Pak b = OpenWritten(dir2, Gzip(ArchiveBytes(twice)));
    EXPECT_EQ(b->ascending, 0);
    for (const char *before : {".\\b.txt", "install.dat", ".\\a.txt"}) {
        Handle h1(pak_fopen(b.get(), before, "rb"));
        ASSERT_NE(h1, nullptr);
        Handle h2(pak_fopen(b.get(), ".\\a.txt", "rb"));
        ASSERT_NE(h2, nullptr);
        EXPECT_EQ(Read(b.get(), h2.get(), h2->size), "first") << "after " << before;
    }
}

TEST(PakReader, WriteAndAppendModesNeverOpenAMember)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    for (const char *mode : {"w", "wb", "a", "ab"}) {
        SCOPED_TRACE(mode);
        Handle h(pak_fopen(a.get(), "INSTALL.DAT", mode));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->loose, 1);
        EXPECT_STREQ(h->name, "");
        ASSERT_NE(h->file, nullptr);
        EXPECT_EQ(fputs("x", h->file), 1);
    }
    // The loose file is opened under the lower-cased name: "w" and "wb" empty it, "a" and "ab" append.
    EXPECT_EQ(ReadFile("install.dat"), "xxx");
    Handle h(pak_fopen(a.get(), "install.dat", "rb"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->loose, 0) << "reading still finds the member";
}

TEST(PakReader, ReadsArePositionedPerHandleAndMayBeInterleaved)
{
    TempDir dir;
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    const char *names[] = {".\\zlast.txt", "english.txt", "install.dat", ".\\docs\\readme.txt"};
    std::vector<Handle> handles;
    std::vector<std::string> got(4);
    for (const char *n : names)
        handles.emplace_back(pak_fopen(a.get(), n, "rb"));
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < handles.size(); i++)
            if (handles[i]->position < handles[i]->size) {
                got[i] += Read(a.get(), handles[i].get(), 3 < handles[i]->size - handles[i]->position
                                                              ? 3 : handles[i]->size - handles[i]->position);
                more = true;
            }
    }
    EXPECT_EQ(got[0], "one\r\ntwo\r\n");
    EXPECT_EQ(got[1], "hello\r\nworld\r\n");
    EXPECT_EQ(got[2], kDescriptor);
    EXPECT_EQ(got[3], "docs readme\r\n");
}

TEST(PakReader, EndOfMemberAndReadsPastIt)
{
    TempDir dir;
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));

    Handle empty(pak_fopen(a.get(), "empty.txt", "rb"));
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(pak_feof(a.get(), empty.get()), 0) << "a member of size 0 is at its end at once";
    // Reading past the end delivers the bytes that follow: here the next entry header.
    std::string past = Read(a.get(), empty.get(), PAK_ENTRY_HEADER_SIZE);
    ASSERT_EQ(past.size(), (size_t)PAK_ENTRY_HEADER_SIZE);
    EXPECT_STREQ(past.c_str() + PAK_EH_NAME, ".\\install.dat");
    EXPECT_EQ(empty->position, PAK_ENTRY_HEADER_SIZE);

    Handle h(pak_fopen(a.get(), "english.txt", "rb"));
    EXPECT_EQ(Read(a.get(), h.get(), h->size - 1), "hello\r\nworld\r");
    EXPECT_EQ(pak_feof(a.get(), h.get()), 0);
    EXPECT_EQ(Read(a.get(), h.get(), 1), "\n");
    EXPECT_NE(pak_feof(a.get(), h.get()), 0) << "at the end once the last byte is read, without a further read";
    EXPECT_EQ(Read(a.get(), h.get(), 5), std::string("\0\0\0\0\0", 5)) << "the next entry header's loose slot";
    EXPECT_GT(h->position, h->size);
}

TEST(PakReader, LinesOfAMemberAndTheEndOfTheArchive)
{
    TempDir dir;
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    char buf[128];

    Handle d(pak_fopen(a.get(), "install.dat", "rb"));
    std::vector<std::string> lines;
    while (!pak_feof(a.get(), d.get())) {
        int n = pak_fgets(a.get(), d.get(), buf, sizeof buf);
        ASSERT_GT(n, 0);
        EXPECT_EQ(n, (int)strlen(buf));
        lines.push_back(buf);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Sample App\r\n", "sampleapp.exe\r\n", "Sample App\r\n",
                                               "Sample Co\r\n", "0\r\n", "0\r\n", "First info\r\n",
                                               "Second info\r\n"}));
    EXPECT_EQ(d->position, d->size);

    // A small capacity cuts a line into pieces of capacity - 1 bytes.
    Handle e(pak_fopen(a.get(), "english.txt", "rb"));
    char small[4];
    EXPECT_EQ(pak_fgets(a.get(), e.get(), small, sizeof small), 3);
    EXPECT_STREQ(small, "hel");
    EXPECT_EQ(pak_fgets(a.get(), e.get(), small, sizeof small), 3);
    EXPECT_STREQ(small, "lo\r");
    EXPECT_EQ(pak_fgets(a.get(), e.get(), small, sizeof small), 1);
    EXPECT_STREQ(small, "\n");
    EXPECT_EQ(e->position, 7);

    // The last member: once its lines are read, the archive is at its end and a further read gives "".
    Handle z(pak_fopen(a.get(), "zlast.txt", "rb"));
    EXPECT_EQ(pak_fgets(a.get(), z.get(), buf, sizeof buf), 5);
    EXPECT_EQ(pak_fgets(a.get(), z.get(), buf, sizeof buf), 5);
    EXPECT_NE(pak_feof(a.get(), z.get()), 0);
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(pak_fgets(a.get(), z.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(z->position, z->size);
}

TEST(PakReader, LooseFileEndIsSetByARead)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile("loose.txt", "ab\ncd");
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    Handle h(pak_fopen(a.get(), "LOOSE.TXT", "rb"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size, 5);
    EXPECT_EQ(pak_feof(a.get(), h.get()), 0);
    EXPECT_EQ(Read(a.get(), h.get(), 5), "ab\ncd");
    EXPECT_EQ(pak_feof(a.get(), h.get()), 0) << "reading exactly to the end does not set the indicator";
    EXPECT_EQ(Read(a.get(), h.get(), 1), "");
    EXPECT_NE(pak_feof(a.get(), h.get()), 0);
    EXPECT_EQ(h->position, 6);

    Handle l(pak_fopen(NULL, "loose.txt", "rb"));
    ASSERT_NE(l, nullptr) << "no archive: loose files only";
    char buf[16];
    EXPECT_EQ(pak_fgets(NULL, l.get(), buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "ab\n");
    EXPECT_EQ(pak_fgets(NULL, l.get(), buf, sizeof buf), 2);
    EXPECT_NE(pak_feof(NULL, l.get()), 0);
    EXPECT_EQ(pak_fgets(NULL, l.get(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

TEST(PakReader, MissingPackageGivesAnEmptyArchiveAndLooseFiles)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile("install.dat", "loose descriptor\r\n");
    Pak a(pak_open("no-such.pak"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stream, nullptr);
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(a->first, nullptr);
    const char *msg = "";
    EXPECT_EQ(pak_error(a.get(), &msg), PAK_EREAD);
    EXPECT_NE(strstr(msg, "no-such.pak"), nullptr) << msg;
    Handle h(pak_fopen(a.get(), "install.dat", "rb"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->loose, 1);
    EXPECT_EQ(Read(a.get(), h.get(), h->size), "loose descriptor\r\n");
}

TEST(PakReader, NullHandlesNullArchivesAndCountsBelowOneDoNothing)
{
    TempDir dir;
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(pak_fread(a.get(), NULL, buf, 4), 0);
    EXPECT_EQ(pak_fgets(a.get(), NULL, buf, sizeof buf), 0);
    EXPECT_EQ(pak_feof(a.get(), NULL), 0);
    pak_fclose(NULL);

    Handle h(pak_fopen(a.get(), "english.txt", "rb"));
    EXPECT_EQ(pak_fread(a.get(), h.get(), buf, 0), 0);
    EXPECT_EQ(pak_fread(a.get(), h.get(), buf, -5), 0);
    EXPECT_EQ(pak_fgets(a.get(), h.get(), buf, 0), 0);
    EXPECT_EQ(h->position, 0);
    EXPECT_EQ(buf[0], 'X');

    // A member handle without its archive: nothing is read, the position still grows by the count.
    EXPECT_EQ(pak_fread(NULL, h.get(), buf, 4), 0);
    EXPECT_EQ(buf[0], 'X');
    EXPECT_EQ(h->position, 4);
    EXPECT_EQ(pak_fgets(NULL, h.get(), buf, sizeof buf), 0);
    EXPECT_EQ(pak_feof(NULL, h.get()), 0);
}

TEST(PakReader, PositionStopsAtTheLargestValue)
{
    TempDir dir;
    Pak a = OpenWritten(dir, Gzip(ArchiveBytes(Standard())));
    Handle h(pak_fopen(a.get(), "english.txt", "rb"));
    h->position = PAK_MAX_LENGTH - 2;
    char buf[8];
    pak_fread(a.get(), h.get(), buf, sizeof buf);
    EXPECT_EQ(h->position, PAK_MAX_LENGTH);
    EXPECT_NE(pak_feof(a.get(), h.get()), 0);
}

}  // namespace
