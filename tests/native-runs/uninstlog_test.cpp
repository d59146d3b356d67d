// Tests of the uninstall log: its bytes, its reader's line rules, and the checks on its names.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "uninstlog.h"

namespace {

// Each file name carries the process id, so test binaries running side by side in the same
// temporary folder do not overwrite each other's logs.
std::string TempPath(const char *leaf)
{
    const char *dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/uninstlog_test_" + std::to_string(getpid()) + "_" + leaf;
}

// Returns an empty string when the file cannot be opened, so a missing file compares like an empty
// one.
std::string ReadAll(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

// Everything a reader makes of bytes: the header's result and fields, then each further field.
struct Parsed {
    bool header;
    std::vector<std::string> fields;
    bool operator==(const Parsed &o) const { return header == o.header && fields == o.fields; }
};

// The two header fields are pushed even when the header read fails, so every result starts with
// exactly two entries; an empty file gives {"", ""}.
Parsed Parse(UninstallLogSource &src)
{
    Parsed p;
    Str exe, group, name;
    p.header = uninstlog_read_header(src, &exe, &group);
    p.fields.push_back(exe.c_str());
    p.fields.push_back(group.c_str());
    while (uninstlog_read_field(src, &name))
        p.fields.push_back(name.c_str());
    return p;
}

Parsed ParseMemory(const std::string &bytes)
{
    MemoryLogSource src(bytes.data(), bytes.size());
    return Parse(src);
}

// The same bytes through a real file and fgets.
Parsed ParseFile(const std::string &bytes)
{
    // tmpfile gives an unnamed file that disappears on fclose, so this path leaves nothing behind.
    FILE *f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    FileLogSource src(f);
    Parsed p = Parse(src);
    fclose(f);
    return p;
}

TEST(UninstallLogWriter, WritesHeaderAndNamesByteForByte)
{
    std::string path = TempPath("log");
    {
        UninstallLogWriter log;
        ASSERT_EQ(0, log.Create(path.c_str()));
        EXPECT_EQ(0, log.WriteLine("App.exe"));
        EXPECT_EQ(0, log.WriteLine("App"));
        EXPECT_EQ(0, log.WriteLine(".\\app.exe"));
        EXPECT_EQ(0, log.WriteLine(".\\lang\\english.txt"));
        // Each line reaches the file at once, before the writer is closed.
        EXPECT_EQ("App.exe\r\nApp\r\n.\\app.exe\r\n.\\lang\\english.txt\r\n", ReadAll(path));
    }
    // The destructor closes the log without Close; the bytes read back are unchanged.
    EXPECT_EQ("App.exe\r\nApp\r\n.\\app.exe\r\n.\\lang\\english.txt\r\n", ReadAll(path));

    // A second log replaces the first; a package without entries gives the two header lines alone.
    {
        UninstallLogWriter log;
        ASSERT_EQ(0, log.Create(path.c_str()));
        EXPECT_EQ(0, log.WriteLine("B.exe"));
        EXPECT_EQ(0, log.WriteLine("B"));
        EXPECT_EQ(0, log.Close());
    }
    EXPECT_EQ("B.exe\r\nB\r\n", ReadAll(path));
    unlink(path.c_str());
}

TEST(UninstallLogWriter, RefusesLinesTheReaderWouldNotGiveBack)
{
    std::string path = TempPath("refuse");
    UninstallLogWriter log;
    // A writer that was never created refuses every line with EINVAL.
    EXPECT_EQ(EINVAL, log.WriteLine("not open"));
    ASSERT_EQ(0, log.Create(path.c_str()));
    std::string longest(UNINSTLOG_MAX_FIELD, 'x');
    std::string tooLong(UNINSTLOG_MAX_FIELD + 1, 'y');
    EXPECT_EQ(0, log.WriteLine(longest.c_str()));
    EXPECT_EQ(EINVAL, log.WriteLine(tooLong.c_str()));
    EXPECT_EQ(EINVAL, log.WriteLine("two\r\nlines"));
    EXPECT_EQ(EINVAL, log.WriteLine("line\nfeed"));
    EXPECT_EQ(0, log.WriteLine(""));
    EXPECT_EQ(0, log.Close());
    std::string bytes = ReadAll(path);
    // The refused lines leave no bytes at all, and the empty line is written as a bare CR LF.
    EXPECT_EQ(longest + "\r\n\r\n", bytes);
    // The longest line (127 bytes with its CR LF) comes back whole.
    Parsed p = ParseFile(bytes);
    EXPECT_TRUE(p.header);
    ASSERT_EQ(2u, p.fields.size());
    EXPECT_EQ(longest, p.fields[0]);
    EXPECT_EQ("", p.fields[1]);
    unlink(path.c_str());

    // A failed Create returns the errno of the open (here ENOENT) and leaves the writer closed.
    EXPECT_EQ(ENOENT, log.Create("/nonexistent-dir-for-uninstlog-test/uninst.dat"));
    EXPECT_FALSE(log.IsOpen());
}

TEST(UninstallLogReader, LineRules)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool header;
        std::vector<std::string> fields;
    };
    // Worked split: 200 letters plus CR LF make 202 bytes; the first read takes 127 letters and
    // drops the last two as if they were the line end, giving 125, then the remaining 73 letters
    // plus CR LF give 73.
    std::string l200(200, 'a');
    const Case cases[] = {
        {"empty file", "", false, {"", ""}},
        {"one line", "App.exe\r\n", false, {"App.exe", ""}},
        {"header only", "App.exe\r\nApp\r\n", true, {"App.exe", "App"}},
        {"names keep their stored form", "A\r\nB\r\n.\\readme.txt\r\n.\\lang\\a.txt\r\n", true,
         {"A", "B", ".\\readme.txt", ".\\lang\\a.txt"}},
        {"last line without line end loses two characters", "A\r\nB\r\n.\\name", true, {"A", "B", ".\\na"}},
        {"a line shorter than its line end", "A\r\nB\r\nx", true, {"A", "B", ""}},
        {"LF alone still counts as two characters", "A\nB\n", true, {"", ""}},
        {"a NUL ends the field", std::string("A\r\nB\r\nabc\0d\r\n", 13), true, {"A", "B", "a"}},
        {"a line over 127 bytes is read in two", "A\r\nB\r\n" + l200 + "\r\n", true,
         {"A", "B", std::string(125, 'a'), std::string(73, 'a')}},
        {"empty lines", "\r\n\r\n\r\n", true, {"", "", ""}},
    };
    // Each case is read through the memory source and checked against the table, then through a
    // real file, which must give the identical Parsed value.
    for (const Case &c : cases) {
        Parsed p = ParseMemory(c.bytes);
        EXPECT_EQ(c.header, p.header) << c.what;
        EXPECT_EQ(c.fields, p.fields) << c.what;
        EXPECT_TRUE(ParseFile(c.bytes) == p) << c.what << ": file and memory sources disagree";
    }
}

// The memory source is what the fuzzer drives; it must read exactly as fgets on a file does.
TEST(UninstallLogReader, MemorySourceReadsAsFgetsOnAnyBytes)
{
    // Includes CR, LF and NUL alone so that lines end early, lose characters or are cut inside,
    // and a byte above 0x7f to catch sign errors.
    const char alphabet[] = {'a', '.', '\\', '\r', '\n', '\0', '\xff', ' '};
    // A fixed seed makes every run produce the same inputs, so a failing round number can be
    // replayed.
    unsigned seed = 12345;
    for (int round = 0; round < 3000; round++) {
        // The usual linear congruential step, wrapping modulo 2^32 on unsigned arithmetic.
        seed = seed * 1103515245u + 12345u;
        // Lengths run from 0 to 399 bytes, long enough for lines past the 127-byte read to appear.
        size_t len = (seed >> 8) % 400;
        std::string bytes;
        for (size_t i = 0; i < len; i++) {
            seed = seed * 1103515245u + 12345u;
            // Mostly letters, so that long lines occur too.
            unsigned r = (seed >> 16) % 40;
            // Only 8 of the 40 values pick from the alphabet, so about four bytes in five are
            // letters.
            bytes += r < sizeof alphabet ? alphabet[r] : 'a';
        }
        ASSERT_TRUE(ParseFile(bytes) == ParseMemory(bytes)) << "round " << round;
    }
}

TEST(UninstallLogNames, SafetyRules)
{
    struct Case {
        const char *name;
        int safe;
    };
    // A safe name is relative and stays inside the folder: no leading separator, no drive or
    // stream colon, and no ".." component anywhere, with either slash.
    const Case names[] = {
        {".\\readme.txt", 1}, {".\\lang\\english.txt", 1}, {"app.exe", 1}, {"a\\b\\c", 1},
        {"", 0}, {"..\\outside.txt", 0}, {".\\..\\outside.txt", 0}, {".\\a\\..\\..\\b", 0},
        {"C:\\Windows\\win.ini", 0}, {"C:win.ini", 0}, {"\\Windows\\win.ini", 0}, {"/etc/x", 0},
        {"\\\\server\\share\\x", 0}, {"a/../../b", 0}, {"file.txt:stream", 0},
    };
    for (const Case &c : names)
        EXPECT_EQ(c.safe, uninstlog_name_is_safe(c.name)) << c.name;

    std::string longest(UNINSTLOG_MAX_FIELD, 'g');
    std::string tooLong(UNINSTLOG_MAX_FIELD + 1, 'g');
    // A group must be one non-empty folder name no longer than UNINSTLOG_MAX_FIELD: no separator,
    // colon or control character, and not made of dots and spaces alone.
    const Case groups[] = {
        {"Lumeko", 1}, {"My App 2.0", 1}, {longest.c_str(), 1}, {tooLong.c_str(), 0},
        {"", 0}, {".", 0}, {"..", 0}, {" . ", 0}, {"a\\b", 0}, {"..\\..\\Startup", 0}, {"a/b", 0},
        {"C:", 0}, {"line\r\nbreak", 0}, {"tab\there", 0},
    };
    for (const Case &c : groups)
        EXPECT_EQ(c.safe, uninstlog_group_is_safe(c.name)) << c.name;
}

}  // namespace
