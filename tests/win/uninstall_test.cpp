// Tests of the uninstallation run on installations laid out by hand: which files and folders it removes, which
// it must leave, and what it does without a log.
#include <gtest/gtest.h>

#include "runs.h"
#include "runs_fixture.h"

using namespace fixture;

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Writes the files (relative names below dir, folders made as needed) with their names as content.
void MakeFiles(const std::string &dir, const std::vector<std::string> &names)
{
    // The inner loop creates each folder on the way to a file, starting at dir's end so only
    // folders below dir are made. For dir + ".\\a\\b\\c.txt" it creates dir + ".", which is dir
    // itself and already exists, then dir + ".\\a", then dir + ".\\a\\b". A folder that already
    // exists just makes CreateDirectoryA fail, which is ignored.
    for (const std::string &name : names) {
        std::string path = dir + name;
        for (size_t i = dir.size(); i < path.size(); i++)
            if (path[i] == '\\')
                CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
        // The content is the name itself, so every file is non-empty. A failed ASSERT here returns
        // only from this helper, not from the calling test.
        ASSERT_TRUE(WriteFileBytes(path, name)) << path;
    }
}

// Writes uninst.dat in dir: the executable name, the group, then one logged name per line, each
// line ending in CR LF.
void WriteLog(const std::string &dir, const std::string &group, const std::vector<std::string> &names)
{
    std::string log = "app.exe\r\n" + group + "\r\n";
    for (const std::string &n : names)
        log += n + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir + "uninst.dat", log));
}

TEST(UninstallRun, RemovesTheFoldersItsFilesLeaveEmptyInEitherOrderAndKeepsUserFiles)
{
    // logged names go into the log; userFiles exist but are not logged; gone must be absent and
    // kept must still exist after the run.
    struct Case {
        const char *what;
        std::vector<std::string> logged, userFiles, gone, kept;
    };
    // The first two cases log the same files in opposite orders. This shows that a folder is
    // removed once its logged files are gone, whichever file is deleted first.
    const Case cases[] = {
        {"deepest file first", {".\\a\\b\\c.txt", ".\\a\\d.txt"}, {}, {"a"}, {}},
        {"deepest file last", {".\\a\\d.txt", ".\\a\\b\\c.txt"}, {}, {"a"}, {}},
        {"three levels, one file", {".\\x\\y\\z\\f.txt", ".\\top.txt"}, {}, {"x", "top.txt"}, {}},
        {"a user file keeps its folders", {".\\a\\b\\c.txt", ".\\a\\d.txt"}, {"a\\b\\mine.txt"},
         {"a\\b\\c.txt", "a\\d.txt"}, {"a\\b\\mine.txt"}},
        {"a user file beside the folder", {".\\a\\b\\c.txt"}, {"a\\mine.txt"}, {"a\\b"}, {"a\\mine.txt"}},
    };
    Scratch s("folders");
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own folder (inst0, inst1, ...) so files left by one case cannot
        // affect the next.
        std::string dir = s.dir() + "inst" + std::to_string(n++) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        MakeFiles(dir, c.logged);
        MakeFiles(dir, c.userFiles);
        WriteLog(dir, s.group(), c.logged);
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
        FakeUi ui;
        RunResult r = UninstallRun(dir.c_str(), ui);
        EXPECT_EQ(EXIT_OK, r.status) << c.what << ": " << r.message.c_str();
        for (const std::string &g : c.gone)
            EXPECT_FALSE(Exists(dir + g)) << c.what << ": " << g;
        for (const std::string &k : c.kept)
            EXPECT_TRUE(Exists(dir + k)) << c.what << ": " << k;
        EXPECT_TRUE(IsDir(dir)) << c.what;  // the installation folder itself is never removed
        // A run that ends with EXIT_OK also removes its own log.
        EXPECT_FALSE(Exists(dir + "uninst.dat")) << c.what;
    }
}

TEST(UninstallRun, DeletesNothingOutsideTheInstallationFolder)
{
    Scratch s("outside");
    std::string dir = s.dir() + "inst\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    std::string outside = s.dir() + "outside.txt";
    ASSERT_TRUE(WriteFileBytes(outside, "keep"));
    // The argument without its trailing backslash must not glue a name onto the folder's name.
    ASSERT_TRUE(WriteFileBytes(s.dir() + "instreadme.txt", "keep"));
    MakeFiles(dir, {".\\own.txt", "readme.txt"});
    // Four ways a logged name can leave the folder: a parent step, a parent step hidden behind a
    // subfolder, an absolute path, and a rooted path without its drive (substr(2) drops the drive
    // letter and colon). Each must be skipped, not deleted.
    const std::vector<std::string> climbing = {"..\\outside.txt", ".\\sub\\..\\..\\outside.txt", outside,
                                               outside.substr(2) /* \path without drive */};
    std::vector<std::string> logged = climbing;
    logged.push_back(".\\own.txt");
    logged.push_back("readme.txt");
    WriteLog(dir, s.group(), logged);

    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    FakeUi ui;
    // The run is given the folder without its trailing backslash, for example "...\\inst". The
    // logged "readme.txt" has no ".\\" prefix, so joining the two without a separator would name
    // "instreadme.txt" beside the folder.
    std::string typed = dir.substr(0, dir.size() - 1);
    RunResult r = UninstallRun(typed.c_str(), ui);
    EXPECT_EQ(EXIT_OK, r.status) << r.message.c_str();
    EXPECT_EQ("keep", ReadFileBytes(outside));
    EXPECT_EQ("keep", ReadFileBytes(s.dir() + "instreadme.txt"));
    EXPECT_FALSE(Exists(dir + "own.txt"));
    EXPECT_FALSE(Exists(dir + "readme.txt"));
    int skipped = 0;
    for (const std::string &line : ui.logs)
        skipped += Contains(line, "Skipped") ? 1 : 0;
    // Exactly one "Skipped" line for each climbing entry. The two names inside the folder add
    // none.
    EXPECT_EQ((int)climbing.size(), skipped);
}

TEST(UninstallRun, WithoutALogNothingIsDone)
{
    Scratch s("nolog");
    std::string dir = s.dir() + "inst\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    MakeFiles(dir, {".\\own.txt"});
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    FakeUi ui;
    RunResult r = UninstallRun(dir.c_str(), ui);
    // With no uninst.dat the run fails before touching anything: it shows nothing, asks nothing,
    // lists no files and leaves own.txt in place.
    EXPECT_EQ(EXIT_RUN_FAILED, r.status);
    EXPECT_EQ(0, r.shown);
    EXPECT_TRUE(Contains(r.message.c_str(), "uninst.dat")) << r.message.c_str();
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_TRUE(ui.files.empty());
    EXPECT_TRUE(Exists(dir + "own.txt"));
}

TEST(UninstallRun, AFileInUseIsReportedAndTheLogKeptForAnotherRun)
{
    Scratch s("inuse");
    std::string dir = s.dir() + "inst\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    MakeFiles(dir, {".\\busy.txt", ".\\free.txt"});
    WriteLog(dir, s.group(), {".\\busy.txt", ".\\free.txt"});
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));

    // Share mode 0 opens busy.txt exclusively, so the run cannot delete it while this handle stays
    // open.
    HANDLE busy = CreateFileA((dir + "busy.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, busy);
    FakeUi ui;
    RunResult r = UninstallRun(dir.c_str(), ui);
    EXPECT_EQ(EXIT_RUN_FAILED, r.status);
    EXPECT_EQ(1, r.shown);
    ASSERT_EQ(1u, ui.asked.size());
    // The question shows the folder joined with the logged name as it stands, ".\\" included, and
    // the final message repeats that text.
    EXPECT_TRUE(Contains(ui.asked[0], dir + ".\\busy.txt")) << ui.asked[0];
    EXPECT_TRUE(Contains(r.message.c_str(), ui.asked[0])) << r.message.c_str();
    EXPECT_FALSE(Contains(r.message.c_str(), "has been completed")) << r.message.c_str();
    EXPECT_FALSE(Exists(dir + "free.txt"));
    // free.txt is gone, but the log stays because one logged file remains. The second run below
    // shows that the kept log lets it finish once the handle is closed, even though free.txt is
    // already missing.
    EXPECT_TRUE(Exists(dir + "uninst.dat"));
    CloseHandle(busy);

    FakeUi again;
    RunResult r2 = UninstallRun(dir.c_str(), again);
    EXPECT_EQ(EXIT_OK, r2.status) << r2.message.c_str();
    EXPECT_FALSE(Exists(dir + "busy.txt"));
    EXPECT_FALSE(Exists(dir + "uninst.dat"));
}

// A file that another program holds open for a moment (Explorer reading a shortcut it shows) is deleted once
// it lets go, without asking the user.
TEST(UninstallRun, AFileHeldForAMomentIsDeletedWithoutAsking)
{
    Scratch s("moment");
    std::string dir = s.dir() + "inst\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    MakeFiles(dir, {".\\held.txt"});
    WriteLog(dir, s.group(), {".\\held.txt"});
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));

    HANDLE held = CreateFileA((dir + "held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    // Let go after 300 ms, from another thread, while the run is trying.
    HANDLE letGo = CreateThread(nullptr, 0, [](LPVOID h) -> DWORD {
        Sleep(300);
        CloseHandle((HANDLE)h);
        return 0;
    }, held, 0, nullptr);
    ASSERT_NE(nullptr, letGo);
    FakeUi ui;
    RunResult r = UninstallRun(dir.c_str(), ui);
    // The thread is joined before the checks so the handle is certainly closed and the thread
    // handle can be released.
    WaitForSingleObject(letGo, INFINITE);
    CloseHandle(letGo);
    EXPECT_EQ(EXIT_OK, r.status) << r.message.c_str();
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_FALSE(Exists(dir + "held.txt"));
}

}  // namespace
