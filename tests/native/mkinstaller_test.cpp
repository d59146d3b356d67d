// mkinstaller_test.cpp -- the builder run as a program: round trips, refusals, usage errors, verify's findings
// and the reproducibility of its output.

#include "pak_fixture.h"
#include "pak_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds one run of the builder: code is the exit status, or -1 when the child did not exit
// normally (for example, killed by a signal). out and err hold everything it wrote to standard
// output and standard error.
struct Result {
    int code;
    std::string out, err;
};

// Runs mkinstaller with args and returns its exit code and output.
Result Mk(const std::vector<std::string> &args)
{
    // Each call gets its own temporary folder for the two capture files, so runs never read each
    // other's output.
    TempDir io;
    std::string outPath = io / "out", errPath = io / "err";
    // The child process replaces itself with the builder. The parent only waits and then reads the
    // capture files.
    pid_t pid = fork();
    if (pid == 0) {
        // Both files are truncated on open, so they hold only this run's output.
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Moving the descriptors onto 1 and 2 sends the builder's standard output and standard
        // error into the files.
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv;
        // argv[0] is the builder's own path. The casts only drop const for execv's signature, and
        // the strings stay alive because args outlives the call.
        argv.push_back((char *)MKINSTALLER);
        for (const std::string &a : args)
            argv.push_back((char *)a.c_str());
        // execv needs the argument vector to end in a null pointer.
        argv.push_back(nullptr);
        execv(MKINSTALLER, argv.data());
        // This is reached only when execv fails. _exit leaves the child without running the
        // parent's exit handlers or the test framework's teardown, and 127 makes the run fail as a
        // non-zero exit code.
        _exit(127);
    }
    // The files are read only after waitpid returns, so the child has finished writing them.
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), ReadFile(errPath)};
}

// Creates the files (relative path -> content) below root, with their folders.
void MakeTree(const std::string &root, const std::map<std::string, std::string> &files)
{
    // The map visits paths in sorted order. create_directories builds every missing parent folder
    // and does nothing for ones that already exist.
    for (const auto &f : files) {
        fs::path p = fs::path(root) / f.first;
        fs::create_directories(p.parent_path());
        WriteFile(p.string(), f.second);
    }
}

// Returns n bytes of fixed pseudo-random data (every byte value occurs).
std::string Binary(size_t n, uint32_t seed = 1)
{
    // The data is deterministic: the same n and seed always give the same bytes, which is why
    // later tests can compare extracted files against a fresh Binary(500).
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        // This is a linear congruential step. Bits 16 to 23 of the new state become the byte,
        // because the cast to char keeps the low eight bits of seed >> 16.
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

// Its first 64 bytes are "MZ" followed by 62 filler bytes, then a text tail. The "MZ" start is
// what the stub check asks for, as the refused "#!/bin/sh" stub below shows.
const std::string kStub = std::string("MZ") + std::string(62, '\x90') + "fake stub";

// A tree with nesting, capital letters, an empty file and binary data, and its build flags.
struct Sample {
    TempDir dir;
    std::string tree = dir / "Tree";
    std::string stub = dir / "stub.exe";
    std::string out = dir / "install.exe";
    // The capital letters test that stored names are lowered. The 70000 bytes of binary make the
    // compressed and stored sizes differ. The empty file checks zero-length entries.
    std::map<std::string, std::string> files = {
        {"App.exe", Binary(70000)},
        {"Readme.TXT", "read me\n"},
        {"Docs/Guide/Intro.txt", "Introduction\r\n"},
        {"lang/english.txt", "hello\r\n"},
        {"empty.dat", ""},
    };
    // info.txt uses LF line ends. kComposed shows the builder storing them as CR LF.
    Sample()
    {
        MakeTree(tree, files);
        WriteFile(stub, kStub);
        WriteFile(dir / "info.txt", "Line one\nLine two\n");
    }
    // Tests patch the result by index: [1] tree, [3] output, [5] stub, [7] title, [9] executable,
    // [11] group. resize(6) keeps only build, tree, -o, output, --stub and stub, which drops every
    // descriptor flag.
    std::vector<std::string> Build(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = {"build", tree,          "-o",      out,       "--stub",
                                         stub,    "--title",     "Sample",  "--exe",   "App.exe",
                                         "--group", "Sample Group", "--publisher", "Sample Co",
                                         "--info-file", dir / "info.txt"};
        // Extra flags go after the fixed ones, so the indexes above stay valid.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// This is the descriptor the builder composes from the flags: title, executable, group and
// publisher, two extra values of 0, then the info lines with CR LF ends. It is 8+9+14+11+3+3+10+10
// = 68 bytes, the size list reports for install.dat.
const std::string kComposed = "Sample\r\nApp.exe\r\nSample Group\r\nSample Co\r\n0\r\n0\r\nLine one\r\nLine two\r\n";

// The fixed gzip header bytes of each layout: indexed members (the default) and one plain member.
const struct Layout {
    // nullptr stands for the default layout, where no flag is passed.
    const char *flag;
    const unsigned char *header;
} kLayouts[] = {{nullptr, PAK_IX_GZIP_HEADER}, {"--single-member", PAK_GZIP_HEADER}};

TEST(Mkinstaller, BuildListExtractVerifyRoundTrip)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.flag ? layout.flag : "indexed");
        Sample s;
        // The first layout builds with the plain flags. The second adds --single-member.
        Result b = Mk(layout.flag ? s.Build({layout.flag}) : s.Build());
        ASSERT_EQ(b.code, 0) << b.err;
        // A clean sample must build without any warning on standard error.
        EXPECT_EQ(b.err, "");

        Result l = Mk({"list", s.out});
        ASSERT_EQ(l.code, 0) << l.err;
        // Each line is the size, a tab, and the stored name. Names are lowered, start with ".\",
        // use backslashes and come in name order, and the composed install.dat is listed like any
        // file.
        EXPECT_EQ(l.out, "70000\t.\\app.exe\n"
                         "14\t.\\docs\\guide\\intro.txt\n"
                         "0\t.\\empty.dat\n"
                         "68\t.\\install.dat\n"
                         "7\t.\\lang\\english.txt\n"
                         "8\t.\\readme.txt\n");

        Result v = Mk({"verify", s.out});
        EXPECT_EQ(v.code, 0) << v.out;
        // Six entries are the five files plus install.dat. Their sizes add up as 70000+14+0+68+7+8
        // = 70097.
        EXPECT_EQ(v.out, "OK: 6 entries, 70097 bytes\n");

        std::string x = s.dir / "x";
        Result e = Mk({"extract", s.out, "-C", x});
        ASSERT_EQ(e.code, 0) << e.err;
        size_t count = 0;
        // Only regular files are counted, so the folders created for nested paths do not raise the
        // count.
        for (const auto &f : fs::recursive_directory_iterator(x))
            count += f.is_regular_file();
        EXPECT_EQ(count, s.files.size() + 1);
        for (const auto &f : s.files) {
            // Extraction writes the lowered names, so each sample path is lowered before it is
            // read back.
            std::string lower = f.first;
            for (char &c : lower)
                c = (char)tolower((unsigned char)c);
            EXPECT_EQ(ReadFile(x + "/" + lower), f.second) << f.first;
        }
        EXPECT_EQ(ReadFile(x + "/install.dat"), kComposed);

        // The file: the stub unchanged, the layout's fixed gzip header, the payload length.
        std::string file = ReadFile(s.out);
        // The size check comes first so the substr and the 4-byte read below stay inside the file.
        ASSERT_GT(file.size(), kStub.size() + PAK_GZIP_HEADER_SIZE + PAK_TRAILER_SIZE);
        EXPECT_EQ(file.substr(0, kStub.size()), kStub);
        // The gzip header must follow the stub directly.
        EXPECT_EQ(file.substr(kStub.size(), PAK_GZIP_HEADER_SIZE),
                  std::string((const char *)layout.header, PAK_GZIP_HEADER_SIZE));
        // The last four bytes hold the payload length: everything between the stub and the
        // trailer.
        EXPECT_EQ(pak_get_u32((const unsigned char *)file.data() + file.size() - 4),
                  (uint32_t)(file.size() - kStub.size() - PAK_TRAILER_SIZE));
    }
}

TEST(Mkinstaller, SameTreeGivesTheSameBytes)
{
    Sample s;
    ASSERT_EQ(Mk(s.Build()).code, 0);
    std::string first = ReadFile(s.out);

    // A copy of the tree elsewhere, created in another order, with other times and permissions.
    std::string copy = s.dir / "elsewhere/copy";
    // Walking the map backwards creates the files in reverse name order, one MakeTree call per
    // file.
    std::map<std::string, std::string> files = s.files;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        MakeTree(copy, {{it->first, it->second}});
    // This sets both the access and modification times of one file to an old value, so the
    // timestamps differ from the first tree's.
    struct utimbuf old = {1000000, 1000000};
    utime((copy + "/App.exe").c_str(), &old);
    chmod((copy + "/Readme.TXT").c_str(), 0600);
    std::vector<std::string> args = s.Build();
    // Only the tree and the output path change; every flag stays the same.
    args[1] = copy;
    args[3] = s.dir / "second.exe";
    ASSERT_EQ(Mk(args).code, 0);
    // Equal bytes show the output depends only on names and contents, not on creation order, times
    // or permissions.
    EXPECT_EQ(ReadFile(s.dir / "second.exe"), first);
}

TEST(Mkinstaller, EveryLevelWritesTheFixedGzipHeader)
{
    Sample s;
    for (const Layout &layout : kLayouts) {
        // stored ends as the level-0 size. best is overwritten by levels 1, 6 and 9 in turn, so it
        // ends as the level-9 size.
        size_t stored = 0, best = 0;
        for (const char *level : {"0", "1", "6", "9"}) {
            SCOPED_TRACE(std::string(layout.flag ? layout.flag : "indexed") + ", level " + level);
            std::vector<std::string> extra = {"-l", level};
            if (layout.flag)
                extra.push_back(layout.flag);
            ASSERT_EQ(Mk(s.Build(extra)).code, 0);
            std::string file = ReadFile(s.out);
            // zlib's own gzip header would carry extra flags 4 at levels 0-1 and 2 at level 9.
            EXPECT_EQ(file.substr(kStub.size(), PAK_GZIP_HEADER_SIZE),
                      std::string((const char *)layout.header, PAK_GZIP_HEADER_SIZE));
            Result v = Mk({"verify", s.out});
            EXPECT_EQ(v.code, 0) << v.out;
            (level[0] == '0' ? stored : best) = file.size();
        }
        // Level 9 must produce a smaller file than level 0 for the same tree.
        EXPECT_LT(best, stored);
    }
}

TEST(Mkinstaller, DescriptorFromTheTreeIsStoredAsItStands)
{
    Sample s;
    // The empty fourth line (publisher) is allowed in a descriptor from the tree.
    const std::string dat = "Own Title\r\nApp.exe\r\nOwn Group\r\n\r\n1\r\n2\r\n";
    WriteFile(s.tree + "/install.dat", dat);
    // No descriptor flags are passed, so the tree's install.dat is used.
    Result b = Mk({"build", s.tree, "-o", s.out, "--stub", s.stub});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_EQ(Mk({"extract", s.out, "-C", s.dir / "x"}).code, 0);
    // The stored descriptor comes back byte for byte, with no recomposition.
    EXPECT_EQ(ReadFile(s.dir / "x/install.dat"), dat);

    // The flags that compose a descriptor conflict with one in the tree.
    Result c = Mk({"build", s.tree, "-o", s.out, "--stub", s.stub, "--title", "Other"});
    EXPECT_EQ(c.code, 2);
    EXPECT_NE(c.err.find("install.dat"), std::string::npos) << c.err;
}

TEST(Mkinstaller, LimitsThemselvesAreAccepted)
{
    Sample s;
    // The stored name is ".\" plus 61 characters, exactly 63: one below the length the first
    // refusal case hits.
    MakeTree(s.tree, {{std::string(61, 'n'), "longest name"}});   // ".\" + 61 = 63 characters
    std::string info;
    // Each line counts as 101 characters plus two CR LF pairs (its own line end and the empty line
    // that follows each info line). That gives 105 bytes, and 39 * 105 = 4095, exactly the limit.
    for (int i = 0; i < 39; i++)   // 39 lines of 101 characters: 39 * 105 = 4095 bytes as shown
        info += std::string(101, 'i') + "\n";
    WriteFile(s.dir / "info.txt", info);
    std::vector<std::string> args = s.Build();
    // 125 characters is the longest title accepted. 126 is refused below.
    args[7] = std::string(125, 't');   // --title
    Result b = Mk(args);
    ASSERT_EQ(b.code, 0) << b.err;
    Result v = Mk({"verify", s.out});
    EXPECT_EQ(v.code, 0) << v.out;
}

TEST(Mkinstaller, WarningsDoNotStopTheBuild)
{
    Sample s;
    // An empty folder, even a nested one, yields only a warning.
    fs::create_directories(s.tree + "/Empty/Inner");
    std::vector<std::string> args = s.Build();
    // An executable that is not in the tree is also only a warning.
    args[9] = "bin\\missing.exe";   // --exe
    Result b = Mk(args);
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_NE(b.err.find("warning: the executable \"bin\\missing.exe\""), std::string::npos) << b.err;
    // The folder is reported by its tree path with forward slashes.
    EXPECT_NE(b.err.find("Empty/Inner: an empty folder"), std::string::npos) << b.err;
}

TEST(Mkinstaller, SymbolicLinkToAFileInsideTheTreeIsStoredAsACopy)
{
    Sample s;
    // The relative target resolves to a file inside the tree, so the link is accepted and stored
    // as that file's content.
    fs::create_symlink("Readme.TXT", s.tree + "/link.txt");
    ASSERT_EQ(Mk(s.Build()).code, 0);
    ASSERT_EQ(Mk({"extract", s.out, "-C", s.dir / "x"}).code, 0);
    EXPECT_EQ(ReadFile(s.dir / "x/link.txt"), "read me\n");
    // Extraction yields a regular file, not a link.
    EXPECT_FALSE(fs::is_symlink(s.dir / "x/link.txt"));
}

struct Refused {
    const char *label;
    // setup may change the sample's files, the argument vector, or both, before the run.
    std::function<void(Sample &, std::vector<std::string> &)> setup;
    std::vector<std::string> expect;   // texts the message holds: the file and the rule
};

// Makes a sparse file of the given length.
void Sparse(const std::string &path, off_t length)
{
    // ftruncate extends the file without writing data, so multi-GiB inputs cost little disk space.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT here returns only from this helper; the calling test keeps running.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, length), 0);
    close(fd);
}

// Each case starts from a fresh sample with one defect. The builder must exit 1, quote every
// expected text, and leave neither the output file nor any ".tmp-" file behind.
TEST(Mkinstaller, RefusalsNameTheFileAndTheRuleAndLeaveNoOutput)
{
    const Refused cases[] = {
        {"stored name over 63 characters",
         [](Sample &s, auto &) { MakeTree(s.tree, {{std::string(62, 'n'), ""}}); }, {"nnnn", "64 characters", "63"}},
        {"names that differ only by case",
         [](Sample &s, auto &) { MakeTree(s.tree, {{"lang/English.txt", ""}}); },
         {"English.txt", "english.txt", "differ only by case"}},
        {"device name", [](Sample &s, auto &) { MakeTree(s.tree, {{"docs/Con.txt", ""}}); },
         {"Con.txt", "reserved device name \"con\""}},
        {"device name as a folder", [](Sample &s, auto &) { MakeTree(s.tree, {{"LPT1/x.txt", ""}}); },
         {"LPT1", "reserved device name \"lpt1\""}},
        {"character Windows does not allow", [](Sample &s, auto &) { MakeTree(s.tree, {{"what?.txt", ""}}); },
         {"what?.txt", "'?'"}},
        {"backslash inside a name", [](Sample &s, auto &) { MakeTree(s.tree, {{"a\\b.txt", ""}}); },
         {"a\\b.txt", "'\\'"}},
        {"control character", [](Sample &s, auto &) { MakeTree(s.tree, {{"a\x01.txt", ""}}); },
         {"control character"}},
        {"trailing dot", [](Sample &s, auto &) { MakeTree(s.tree, {{"name.", ""}}); }, {"name.", "trailing dot"}},
        {"trailing space", [](Sample &s, auto &) { MakeTree(s.tree, {{"docs /x", ""}}); },
         {"docs ", "trailing space"}},
        {"file and folder of one name", [](Sample &s, auto &) { MakeTree(s.tree, {{"LANG", ""}}); },
         {"english.txt", ".\\lang", "also a file"}},
        {"install.dat below the top", [](Sample &s, auto &) { MakeTree(s.tree, {{"docs/install.dat", ""}}); },
         {"docs/install.dat", "only the descriptor"}},
        {"title over 125 characters", [](Sample &, auto &args) { args[7] = std::string(126, 't'); },
         {"--title", "126 characters", "125"}},
        {"line break in a field", [](Sample &, auto &args) { args[11] = "Group\nTwo"; }, {"--group", "line break"}},
        {"group Windows cannot name a folder", [](Sample &, auto &args) { args[11] = "A/B"; },
         {"group (line 3)", "'/'"}},
        {"information line over 125 characters",
         [](Sample &s, auto &) { WriteFile(s.dir / "info.txt", "ok\n" + std::string(126, 'i') + "\n"); },
         {"info.txt", "line 2 is 126 characters"}},
        {"information text over 4095 bytes",
         [](Sample &s, auto &) {
             // Forty lines of 100 characters count 40 * (100 + 4) = 4160 bytes, matching the
             // expected message.
             std::string info;
             for (int i = 0; i < 40; i++)
                 info += std::string(100, 'i') + "\n";
             WriteFile(s.dir / "info.txt", info);
         },
         {"info.txt", "4160 bytes", "4095"}},
        {"descriptor in the tree with LF line ends",
         [](Sample &s, auto &args) {
             // The tree's descriptor uses LF only, which a descriptor from the tree must not do.
             WriteFile(s.tree + "/install.dat", "T\nApp.exe\nG\nP\n0\n0\n");
             // The descriptor flags are dropped so the case reaches the descriptor check instead
             // of the usage error for conflicting flags.
             args.resize(6);
         },
         {"install.dat", "line 1 ends in LF without CR"}},
        {"descriptor in the tree with five lines",
         [](Sample &s, auto &args) {
             WriteFile(s.tree + "/install.dat", "T\r\nApp.exe\r\nG\r\nP\r\n0\r\n");
             args.resize(6);
         },
         {"install.dat", "it has 5 lines"}},
        {"missing stub", [](Sample &s, auto &args) { args[5] = s.dir / "nostub.exe"; }, {"nostub.exe", "stub"}},
        {"stub that is not an executable",
         [](Sample &s, auto &) { WriteFile(s.stub, "#!/bin/sh\n"); }, {"stub.exe", "\"MZ\""}},
        {"symbolic link out of the tree",
         [](Sample &s, auto &) { fs::create_symlink("/etc/hostname", s.tree + "/host"); },
         {"host", "points outside"}},
        {"dangling symbolic link",
         [](Sample &s, auto &) { fs::create_symlink("nowhere", s.tree + "/gone"); }, {"gone", "does not exist"}},
        {"symbolic link to a folder", [](Sample &s, auto &) { fs::create_directory_symlink("lang", s.tree + "/l2"); },
         {"l2", "to a folder"}},
        {"named pipe", [](Sample &s, auto &) { mkfifo((s.tree + "/pipe").c_str(), 0644); },
         {"pipe", "not a regular file"}},
        {"output inside the tree", [](Sample &s, auto &args) { args[3] = s.tree + "/setup.exe"; },
         {"setup.exe", "inside"}},
        {"file of 2 GiB", [](Sample &s, auto &) { Sparse(s.tree + "/huge.bin", 1LL << 31); },
         {"huge.bin", "2147483648 bytes", "2 GiB"}},
        {"archive reaching 2 GiB",
         [](Sample &s, auto &) {
             // Each half is 1 GiB, well under the per-file limit. Together they reach 2^31 bytes,
             // so only the archive total is refused.
             Sparse(s.tree + "/half1.bin", 1LL << 30);
             Sparse(s.tree + "/half2.bin", 1LL << 30);
         },
         {"half2.bin", "2 GiB"}},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.label);
        Sample s;
        std::vector<std::string> args = s.Build();
        // setup runs before the arguments are used, so changes to args take effect in this run.
        c.setup(s, args);
        Result r = Mk(args);
        // Exit code 1 marks a refusal. Code 2 is kept for usage errors.
        EXPECT_EQ(r.code, 1) << r.err;
        for (const std::string &text : c.expect)
            EXPECT_NE(r.err.find(text), std::string::npos) << "\"" << text << "\" not in: " << r.err;
        EXPECT_FALSE(fs::exists(s.out));
        // The folder of args[3] is checked, not of s.out, so the "output inside the tree" case
        // looks in the tree.
        for (const auto &f : fs::directory_iterator(fs::path(args[3]).parent_path()))
            EXPECT_EQ(f.path().filename().string().find(".tmp-"), std::string::npos) << f.path();
    }
}

// The cases cover a missing subcommand, an unknown one, missing operands, a build with too few
// descriptor flags, level 10, an unknown arch, an unknown flag, two trees, extra list operands,
// and extract without -C.
TEST(Mkinstaller, UsageErrorsExitWithTwo)
{
    Sample s;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"build"},
        {"build", s.tree},
        {"build", s.tree, "-o"},
        {"build", s.tree, "-o", s.out, "--stub", s.stub},   // no install.dat and no --title/--exe/--group
        {"build", s.tree, "-o", s.out, "--stub", s.stub, "--title", "T", "--exe", "App.exe"},
        {"build", s.tree, "-o", s.out, "-l", "10"},
        {"build", s.tree, "-o", s.out, "--arch", "arm"},
        {"build", s.tree, "-o", s.out, "--bogus"},
        {"build", s.tree, s.tree, "-o", s.out},
        {"list"},
        {"list", s.out, "more"},
        {"extract", s.out},
        {"verify"},
    };
    for (const auto &args : cases) {
        std::string shown;
        for (const std::string &a : args)
            shown += " " + a;
        SCOPED_TRACE("mkinstaller" + shown);
        Result r = Mk(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err, "");
        // No usage error may create the output file.
        EXPECT_FALSE(fs::exists(s.out));
    }
    // --help is not an error: it exits 0 and prints the usage text to standard output.
    Result h = Mk({"--help"});
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("mkinstaller build DIR -o FILE"), std::string::npos);
}

// Writes bytes as dir/name and returns its path.
std::string Put(const TempDir &dir, const std::string &name, const std::string &bytes)
{
    WriteFile(dir / name, bytes);
    // The returned path is what the verify, list and extract calls are given.
    return dir / name;
}

// This is the smallest well-formed descriptor: six CR LF lines and no info text, 22 bytes long.
const std::string kDat = "T\r\nx.exe\r\nG\r\nP\r\n0\r\n0\r\n";

FixtureArchive Sound()
{
    FixtureArchive a;
    // The descriptor comes first and the names are lower case with ".\" in front, so verify passes
    // on it unchanged.
    a.entries = {{".\\install.dat", kDat}, {".\\x.exe", Binary(500)}};
    return a;
}

struct Finding {
    const char *label;
    std::string bytes;
    // The report is expected to hold every listed text, one per problem found.
    std::vector<std::string> expect;   // one text per problem line
};

FixtureArchive Changed(std::function<void(FixtureArchive &)> change)
{
    FixtureArchive a = Sound();
    // Each case changes its own copy of the sound archive, so cases never affect each other.
    change(a);
    return a;
}

TEST(Mkinstaller, VerifyReportsEveryProblemOnItsOwnLine)
{
    // The plain gzip form of the sound archive serves as the base for the junk, damage and
    // installer cases.
    std::string gz = Gzip(ArchiveBytes(Sound()));
    std::string badCrc = gz;
    // A gzip member ends with a 4-byte CRC and a 4-byte length. The byte 6 from the end lies in
    // the CRC, so flipping one bit there damages only the check value.
    badCrc[badCrc.size() - 6] ^= 1;
    const Finding cases[] = {
        {"capital letters and a duplicate",
         Gzip(ArchiveBytes(Changed([](auto &a) {
             // Entries are numbered from 1, so this becomes entry 3 and the next one entry 4,
             // matching the expected texts.
             a.entries.push_back({".\\Data.bin", "1"});
             a.entries.push_back({".\\x.exe", "2"});
         }))),
         {"entry 3 \".\\Data.bin\" has capital letters", "entry 4 \".\\x.exe\" appears twice"}},
        {"name without a backslash", Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[1].name = "x.exe"; }))),
         {"\"x.exe\" has no backslash"}},
        {"no descriptor", Gzip(ArchiveBytes(Changed([](auto &a) { a.entries.erase(a.entries.begin()); }))),
         {"no entry is named install.dat"}},
        {"descriptor in a folder first",
         Gzip(ArchiveBytes(Changed([](auto &a) { a.entries.insert(a.entries.begin(), {".\\a\\install.dat", kDat}); }))),
         {"2 entries are named install.dat", "\".\\a\\install.dat\""}},
        {"count smaller than the entries", Gzip(ArchiveBytes(Changed([](auto &a) { a.count = 1; }))),
         {"588 bytes follow the last of the 1 entries"}},
        {"descriptor of five lines",
         Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[0].data = "T\r\nx.exe\r\nG\r\nP\r\n0\r\n"; }))),
         {"install.dat: it has 5 lines"}},
        {"descriptor whose last line has no line end",
         Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[0].data = kDat + "info"; }))), {"the last line has no CR LF"}},
        {"position not 0", Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[1].position = 3; }))),
         {"has position 3"}},
        {"name Windows cannot hold", Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[1].name = ".\\aux.exe"; }))),
         {"reserved device name \"aux\""}},
        {"junk after the gzip member", gz + "junk", {"4 bytes after gzip member 1 are not a gzip member"}},
        {"damaged stream", badCrc, {"the package is damaged", "check"}},
        {"unsafe name", Gzip(ArchiveBytes(Changed([](auto &a) { a.entries[1].name = ".\\..\\x.exe"; }))),
         {"damaged", "unsafe name"}},
        {"installer whose payload length is too large", kStub + gz + PutU32(std::string(4, '\0'), 0, 1u << 20),
         {"larger than the file"}},
        {"uninstaller", kStub + std::string(4, '\0'), {"uninstaller"}},
        {"installer cut short", kStub + gz.substr(0, gz.size() - 10) + PutU32(std::string(4, '\0'), 0,
                                                                               (uint32_t)gz.size() - 10),
         {"damaged", "cut short"}},
    };
    // Every case is written as p.exe in its own temporary folder, and verify must exit 1.
    for (const Finding &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string file = Put(dir, "p.exe", c.bytes);
        Result v = Mk({"verify", file});
        EXPECT_EQ(v.code, 1);
        for (const std::string &text : c.expect)
            EXPECT_NE(v.out.find(text), std::string::npos) << "\"" << text << "\" not in: " << v.out;
        // The verdict line of a sound package starts with "OK:"; the temp folder's random name may hold "OK".
        EXPECT_EQ(("\n" + v.out).find("\nOK:"), std::string::npos) << v.out;
    }
}

TEST(Mkinstaller, EveryReadableFormIsListedAndVerified)
{
    const std::string raw = ArchiveBytes(Sound());
    const std::string gz = Gzip(raw);
    // An installer is the stub, then the payload, then four bytes holding the payload's length.
    auto installer = [](const std::string &payload) {
        return kStub + payload + PutU32(std::string(4, '\0'), 0, (uint32_t)payload.size());
    };
    const std::pair<const char *, std::string> forms[] = {
        {"gzip package", gz},
        {"package of two gzip members", Gzip(raw, 2)},
        {"uncompressed package", raw},
        {"installer", installer(gz)},
        {"installer with an uncompressed payload", installer(raw)},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.first);
        TempDir dir;
        std::string file = Put(dir, "p", form.second);
        Result v = Mk({"verify", file});
        EXPECT_EQ(v.code, 0) << v.out;
        // Two entries of 22 and 500 bytes make 522. Every form must report the same totals.
        EXPECT_EQ(v.out, "OK: 2 entries, 522 bytes\n");
        Result l = Mk({"list", file});
        // Only the first two list lines are checked; extraction below confirms the content.
        EXPECT_EQ(l.out, "22\t.\\install.dat\n500\t.\\x.exe\n");
        ASSERT_EQ(Mk({"extract", file, "-C", dir / "x"}).code, 0);
        EXPECT_EQ(ReadFile(dir / "x/x.exe"), Binary(500));
    }
}

TEST(Mkinstaller, ExtractStaysInsideItsFolder)
{
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "x");

    // A name that climbs: the reader refuses the package, nothing is written.
    std::string climbing = Put(dir, "climb.pak", Gzip(ArchiveBytes(Changed([](auto &a) {
        a.entries.push_back({".\\..\\outside\\evil.txt", "evil"});
    }))));
    Result r = Mk({"extract", climbing, "-C", dir / "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("unsafe name"), std::string::npos) << r.err;
    // The package is refused before anything is written, so both folders stay empty.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_TRUE(fs::is_empty(dir / "x"));

    // A symbolic link already in the target folder is not followed.
    fs::create_directory_symlink(dir / "outside", dir / "x/docs");
    std::string nested = Put(dir, "nested.pak", Gzip(ArchiveBytes(Changed([](auto &a) {
        a.entries.push_back({".\\docs\\evil.txt", "evil"});
    }))));
    r = Mk({"extract", nested, "-C", dir / "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("docs"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "outside"));

    // Two entries of one name: the first is kept, as the installer would install it.
    std::string twice = Put(dir, "twice.pak", Gzip(ArchiveBytes(Changed([](auto &a) {
        a.entries.push_back({".\\x.exe", "second"});
    }))));
    // The folder y does not exist yet; extract creates it.
    r = Mk({"extract", twice, "-C", dir / "y"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "y/x.exe"), Binary(500));
    // The duplicate is reported as a warning on standard error while the exit code stays 0.
    EXPECT_NE(r.err.find("appears again"), std::string::npos);
}

TEST(Mkinstaller, RealStubBesideTheBuilderIsTheDefault)
{
    std::string real = REAL_STUB;
    // The test is skipped unless the real stub exists and sits in the builder's own folder, where
    // the default lookup finds it.
    if (!fs::exists(real) || fs::path(MKINSTALLER).parent_path() != fs::path(real).parent_path())
        GTEST_SKIP() << real << " is not built beside " << MKINSTALLER;
    Sample s;
    std::vector<std::string> args = s.Build();
    // This removes args[4] and args[5], the --stub flag and its path, so the builder falls back to
    // its default stub.
    args.erase(args.begin() + 4, args.begin() + 6);   // no --stub: install-i686.exe beside the builder
    Result b = Mk(args);
    ASSERT_EQ(b.code, 0) << b.err;
    std::string stub = ReadFile(real), file = ReadFile(s.out);
    // The output must begin with the real stub's bytes unchanged.
    EXPECT_EQ(file.compare(0, stub.size(), stub), 0);
    Result v = Mk({"verify", s.out});
    EXPECT_EQ(v.code, 0) << v.out;
}

}  // namespace
