// Tests of the installation run against a scratch folder, the real registry and the real shell link object.
#include <gtest/gtest.h>

#include <psapi.h>
#include <string.h>

#include "runs.h"
#include "runs_fixture.h"

using namespace fixture;

namespace {

std::vector<Entry> SampleEntries()
{
    // Five entries cover a control file listed first, a program with a zero byte (hence the
    // explicit length 7), a file three folders deep, a zero-length file and a file in a subfolder.
    return {
        {".\\install.dat", "My Title\r\napp.exe\r\nGroup\r\nMaker\r\n1\r\n2\r\nSome information.\r\n"},
        {".\\app.exe", std::string("MZ\0\1app", 7)},
        {".\\docs\\deep\\a\\b.txt", "deep"},  // three folders below the destination, none made before
        {".\\empty.txt", ""},
        {".\\lang\\english.txt", "Hello\r\n"},
    };
}

std::string Str_(const Str &s)
{
    // Converts Str to std::string, so gtest compares text and prints it on failure.
    return s.c_str();
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::string LogOf(const std::string &exe, const std::string &group, const std::vector<std::string> &names)
{
    // Builds the expected uninst.dat: exe name, group, then each written entry name, each ending
    // in CR LF; for example, LogOf("app.exe", "G", {".\\a.txt"}) gives
    // "app.exe\r\nG\r\n.\\a.txt\r\n".
    std::string s = exe + "\r\n" + group + "\r\n";
    for (const std::string &n : names)
        s += n + "\r\n";
    return s;
}

// A run that failed claims nothing: no Start-menu folder, no shortcut, no uninstall entry.
void ExpectNothingClaimed(const Scratch &s)
{
    EXPECT_FALSE(Exists(s.GroupFolder())) << s.GroupFolder();
    EXPECT_FALSE(UninstallKeyExists(s.group()));
}

void ExpectFailureMessage(const RunResult &r, const std::string &asked)
{
    std::string m = Str_(r.message);
    // find == 0 requires the message to start with the header, not merely contain it; it must also
    // repeat the question the run asked, and be shown once.
    EXPECT_EQ(0u, m.find("Installation failed.\r\n\r\n")) << m;
    EXPECT_FALSE(Contains(m, "completed")) << m;
    EXPECT_TRUE(Contains(m, asked)) << m;
    EXPECT_EQ(1, r.shown);
}

TEST(InstallRun, InstallsEverythingAndTheUninstallRunRemovesIt)
{
    Scratch s("full");
    std::vector<Entry> entries = SampleEntries();
    Installer inst(s.dir() + "setup\\", entries, s.group());
    // A null archive means the fixture could not build the package, and every later check would be
    // meaningless.
    ASSERT_TRUE(inst.archive());
    // Typed without a trailing backslash, below a folder that does not exist yet.
    std::string typed = s.dir() + "Program Files\\My App";
    // The run is given the typed path without a backslash, and all later checks expect it to be
    // completed with one.
    std::string dir = typed + "\\";

    FakeUi ui;
    RunResult r = InstallRun(inst.request(typed), ui);
    ASSERT_EQ(EXIT_OK, r.status) << r.message.c_str();
    EXPECT_EQ(1, r.shown);
    std::string programs = ProgramsFolder();
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ("Installation completed.\r\n\r\nA folder " + programs + "\\" + s.group() +
                  "\\\r\nhas been created.\r\n\r\nStart from Start menu\\Programs\\" + s.group(),
              Str_(r.message));
    EXPECT_TRUE(ui.asked.empty());

    std::vector<std::string> names;
    for (const Entry &e : entries)
        names.push_back(e.name);
    EXPECT_EQ(5, ui.max);
    // One progress step per entry, numbered from 1, with max equal to the entry count; the shown
    // file names are the stored names in package order.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), ui.progress);
    EXPECT_EQ(names, ui.files);

    for (const Entry &e : entries)
        EXPECT_EQ(EntryData(e), ReadFileBytes(dir + e.name)) << e.name;
    EXPECT_EQ(LogOf("app.exe", s.group(), names), ReadFileBytes(dir + "uninst.dat"));
    // The copy left in the destination is the image followed by four zero bytes, without the
    // package payload.
    EXPECT_EQ(inst.image() + std::string(4, '\0'), ReadFileBytes(dir + "install.exe"));

    Link app, un;
    ASSERT_TRUE(ReadLink(s.GroupFolder() + "\\" + s.group() + ".lnk", &app));
    EXPECT_EQ(dir + "app.exe", app.target);
    EXPECT_EQ("", app.arguments);
    EXPECT_EQ(dir, app.workDir);
    ASSERT_TRUE(ReadLink(s.GroupFolder() + "\\Uninstall.lnk", &un));
    EXPECT_EQ(dir + "install.exe", un.target);
    EXPECT_EQ(dir, un.arguments);
    EXPECT_EQ(dir, un.workDir);

    // The entry is named after the group, so the uninstaller finds it.
    std::string value;
    ASSERT_TRUE(UninstallValue(s.group(), "DisplayName", &value));
    EXPECT_EQ("My Title", value);
    ASSERT_TRUE(UninstallValue(s.group(), "UninstallString", &value));
    // The uninstall command quotes the program path and passes the install folder as its argument,
    // which the uninstall run below receives.
    EXPECT_EQ("\"" + dir + "install.exe\" " + dir, value);
    // The values the list of installed programs and package managers read.
    ASSERT_TRUE(UninstallValue(s.group(), "QuietUninstallString", &value));
    EXPECT_EQ("\"" + dir + "install.exe\" /S " + dir, value);
    ASSERT_TRUE(UninstallValue(s.group(), "InstallLocation", &value));
    EXPECT_EQ(dir, value);
    ASSERT_TRUE(UninstallValue(s.group(), "Publisher", &value));
    EXPECT_EQ("Publisher", value);
    ASSERT_TRUE(UninstallValue(s.group(), "DisplayIcon", &value));
    EXPECT_EQ(dir + "app.exe", value);
    // Every file written below the destination: the entries, the log and the uninstaller, in KiB rounded up.
    size_t bytes = ReadFileBytes(dir + "uninst.dat").size() + ReadFileBytes(dir + "install.exe").size();
    for (const Entry &e : entries)
        bytes += EntryData(e).size();
    DWORD dword = 0;
    ASSERT_TRUE(UninstallDword(s.group(), "EstimatedSize", &dword));
    EXPECT_EQ((bytes + 1023) / 1024, dword) << bytes << " bytes";
    for (const char *name : {"NoModify", "NoRepair"}) {
        dword = 0;
        ASSERT_TRUE(UninstallDword(s.group(), name, &dword)) << name;
        EXPECT_EQ(1u, dword) << name;
    }

    // The user adds a file; the uninstaller runs in its folder with the argument of its uninstall entry.
    ASSERT_TRUE(WriteFileBytes(dir + "lang\\notes.txt", "mine"));
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    FakeUi uu;
    RunResult u = UninstallRun(dir.c_str(), uu);
    EXPECT_EQ(EXIT_OK, u.status) << u.message.c_str();
    EXPECT_EQ(1, u.shown);
    EXPECT_EQ("Uninstall has been completed.", Str_(u.message));
    EXPECT_TRUE(uu.asked.empty());
    std::vector<std::string> paths;
    for (const Entry &e : entries) {
        EXPECT_FALSE(Exists(dir + e.name)) << e.name;
        paths.push_back(dir + e.name);
    }
    // The uninstall run reports full paths, in the order the log lists them.
    EXPECT_EQ(paths, uu.files);
    EXPECT_FALSE(Exists(dir + "docs"));  // docs\deep\a, docs\deep and docs all emptied
    EXPECT_EQ("mine", ReadFileBytes(dir + "lang\\notes.txt"));
    EXPECT_FALSE(Exists(dir + "uninst.dat"));
    EXPECT_TRUE(Exists(dir + "install.exe"));  // the running uninstaller stays
    EXPECT_FALSE(Exists(s.GroupFolder()));
    EXPECT_FALSE(UninstallKeyExists(s.group()));
}

BOOL CALLBACK CountWindow(HWND, LPARAM count)
{
    // LPARAM carries a pointer to the caller's counter; returning TRUE keeps the enumeration going
    // over all windows.
    ++*(int *)count;
    return TRUE;
}

// Counts the windows of the calling thread, top-level and message-only.
int ThreadWindows()
{
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountWindow, (LPARAM)&n);
    // EnumThreadWindows does not list message-only windows, so the children of HWND_MESSAGE are
    // walked as well, counting only those of this thread.
    for (HWND w = nullptr; (w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr;)
        if (GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId())
            n++;
    return n;
}

// The unattended run has no window, and its shortcuts must not make one: under Wine a process's first window
// can mean starting the desktop process, which takes longer than writing the files.
TEST(InstallRun, ShortcutsOnAThreadWithoutWindowsMakeNone)
{
    Scratch s("nowindow");
    Installer inst(s.dir() + "setup\\", SampleEntries(), s.group());
    ASSERT_TRUE(inst.archive());
    struct Probe : FakeUi {
        int windows = 0;
        void Log(const char *line) override
        {
            FakeUi::Log(line);
            // 20 is the length of "Created the shortcut", so every log line starting with it
            // triggers a count after that shortcut is made.
            if (strncmp(line, "Created the shortcut", 20) == 0)
                windows += ThreadWindows();
        }
    };
    // Everything the thread needs and returns is passed through one pointer; a new thread is used
    // so that it starts with no windows of its own.
    struct Job {
        InstallRequest request;
        Probe ui;
        RunResult result;
        static DWORD WINAPI Run(LPVOID p)
        {
            Job *j = (Job *)p;
            j->result = InstallRun(j->request, j->ui);
            return 0;
        }
    } job;
    job.request = inst.request(s.dir() + "dest\\");
    HANDLE thread = CreateThread(nullptr, 0, Job::Run, &job, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // The infinite wait ensures the thread has finished before job, which lives on this stack, is
    // read or destroyed.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(EXIT_OK, job.result.status) << job.result.message.c_str();
    EXPECT_EQ(0, job.ui.windows);
    EXPECT_TRUE(Exists(s.GroupFolder() + "\\" + s.group() + ".lnk"));
    EXPECT_TRUE(Exists(s.GroupFolder() + "\\Uninstall.lnk"));
}

TEST(InstallRun, EmptyPackageStillGetsLogUninstallerShortcutsAndEntry)
{
    Scratch s("empty");
    Installer inst(s.dir() + "setup\\", {}, s.group());
    ASSERT_TRUE(inst.archive());
    std::string dir = s.dir() + "dest\\";
    FakeUi ui;
    InstallRequest req = inst.request(dir);
    // An empty publisher must leave the Publisher value out, as the check below expects.
    req.publisher = "";
    RunResult r = InstallRun(req, ui);
    ASSERT_EQ(EXIT_OK, r.status) << r.message.c_str();
    EXPECT_EQ(0, ui.max);
    EXPECT_TRUE(ui.progress.empty());
    EXPECT_EQ(LogOf("app.exe", s.group(), {}), ReadFileBytes(dir + "uninst.dat"));
    EXPECT_EQ(inst.image() + std::string(4, '\0'), ReadFileBytes(dir + "install.exe"));
    EXPECT_TRUE(Exists(s.GroupFolder() + "\\" + s.group() + ".lnk"));
    EXPECT_TRUE(Exists(s.GroupFolder() + "\\Uninstall.lnk"));
    EXPECT_TRUE(UninstallKeyExists(s.group()));
    std::string value;
    EXPECT_FALSE(UninstallValue(s.group(), "Publisher", &value)) << "an empty publisher is left out";
    DWORD kib = 0;
    ASSERT_TRUE(UninstallDword(s.group(), "EstimatedSize", &kib));
    // With no entries, the size counts only the log and the uninstaller copy, which is the image
    // plus four bytes.
    EXPECT_EQ((ReadFileBytes(dir + "uninst.dat").size() + inst.image().size() + 4 + 1023) / 1024, kib);
}

TEST(InstallFailure, DestinationBelowAFile)
{
    Scratch s("belowfile");
    Installer inst(s.dir() + "setup\\", SampleEntries(), s.group());
    ASSERT_TRUE(WriteFileBytes(s.dir() + "afile", "x"));
    FakeUi ui;
    RunResult r = InstallRun(inst.request(s.dir() + "afile\\sub"), ui);
    EXPECT_EQ(EXIT_RUN_FAILED, r.status);
    ASSERT_EQ(1u, ui.asked.size());
    // The question names the file that blocks the path, not the full destination that was typed.
    EXPECT_TRUE(Contains(ui.asked[0], s.dir() + "afile")) << ui.asked[0];
    EXPECT_TRUE(Contains(ui.asked[0], "in the way")) << ui.asked[0];
    ExpectFailureMessage(r, ui.asked[0]);
    EXPECT_EQ("x", ReadFileBytes(s.dir() + "afile"));
    EXPECT_TRUE(ui.files.empty());
    ExpectNothingClaimed(s);
}

std::vector<Entry> ThreeEntries()
{
    return {{".\\a.txt", "A"}, {".\\lang\\b.txt", "B"}, {".\\c.txt", "C"}};
}

// Something in the way of the second entry's file: a folder of that name (access denied), or the file held
// open without sharing by another program (sharing violation). Removes the blocker when it goes.
class Blocker {
public:
    // The folder form makes creating a file of that name fail; the file form keeps a handle with
    // share mode 0, so any other open gets a sharing violation.
    Blocker(bool folder, const std::string &path) : path_(path)
    {
        if (folder) {
            CreateDirectoryA(path.c_str(), nullptr);
        } else {
            WriteFileBytes(path, "old");
            handle_ = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }
    ~Blocker() { Remove(); }
    bool Remove()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        // Succeeds when the folder is removed or the path is not a folder; in the file form,
        // closing the handle is enough, and the "old" file remains for the run to overwrite.
        return RemoveDirectoryA(path_.c_str()) || !IsDir(path_);
    }

private:
    std::string path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST(InstallFailure, AFileThatCannotBeWrittenStopsTheRunAndTheLogListsWhatWasWritten)
{
    struct Case {
        const char *what;
        bool folder;
        const char *code;
    };
    const Case cases[] = {
        {"a folder in the way", true, "(error 5)"},     // ERROR_ACCESS_DENIED, in the system's words
        {"a file in use", false, "(error 32)"},         // ERROR_SHARING_VIOLATION
    };
    Scratch s("blocked");
    int n = 0;
    for (const Case &c : cases) {
        Installer inst(s.dir() + "setup" + std::to_string(n) + "\\", ThreeEntries(), s.group());
        std::string dir = s.dir() + "dest" + std::to_string(n++) + "\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        CreateDirectoryA((dir + "lang").c_str(), nullptr);
        // The lang folder is made first, so the blocker sits exactly where the second entry's file
        // goes.
        Blocker blocker(c.folder, dir + "lang\\b.txt");

        FakeUi ui;
        RunResult r = InstallRun(inst.request(dir), ui);
        EXPECT_EQ(EXIT_RUN_FAILED, r.status) << c.what;
        ASSERT_EQ(1u, ui.asked.size()) << c.what;
        // The question shows the path as joined from destination and stored name, including the
        // ".\\" part.
        EXPECT_TRUE(Contains(ui.asked[0], dir + ".\\lang\\b.txt")) << ui.asked[0];
        EXPECT_TRUE(Contains(ui.asked[0], c.code)) << ui.asked[0];
        ExpectFailureMessage(r, ui.asked[0]);
        EXPECT_EQ(LogOf("app.exe", s.group(), {".\\a.txt"}), ReadFileBytes(dir + "uninst.dat")) << c.what;
        EXPECT_EQ("A", ReadFileBytes(dir + "a.txt")) << c.what;
        EXPECT_FALSE(Exists(dir + "c.txt")) << c.what;
        // The run stopped at the second entry, so neither the third file nor the uninstaller copy
        // was written.
        EXPECT_FALSE(Exists(dir + "install.exe")) << c.what;
        ExpectNothingClaimed(s);

        // The log lets an uninstaller remove what the failed run wrote; what it did not write stays.
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
        FakeUi uu;
        RunResult u = UninstallRun(dir.c_str(), uu);
        EXPECT_EQ(EXIT_OK, u.status) << u.message.c_str();
        EXPECT_FALSE(Exists(dir + "a.txt")) << c.what;
        // The blocker still exists here, as a folder or as the "old" file, and it is not in the
        // log.
        EXPECT_TRUE(Exists(dir + "lang\\b.txt")) << c.what;
    }
}

TEST(InstallFailure, RetryAfterTheCauseIsGoneCompletesTheRun)
{
    Scratch s("retry");
    Installer inst(s.dir() + "setup\\", ThreeEntries(), s.group());
    std::string dir = s.dir() + "dest\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    CreateDirectoryA((dir + "lang").c_str(), nullptr);
    Blocker blocker(false, dir + "lang\\b.txt");

    FakeUi ui;
    // The question is answered with whether the blocker could be removed, so the run retries once
    // and then succeeds.
    ui.onAsk = [&](const std::string &) { return blocker.Remove(); };
    RunResult r = InstallRun(inst.request(dir), ui);
    EXPECT_EQ(EXIT_OK, r.status) << r.message.c_str();
    EXPECT_EQ(1u, ui.asked.size());
    EXPECT_EQ("B", ReadFileBytes(dir + "lang\\b.txt"));
    EXPECT_EQ(LogOf("app.exe", s.group(), {".\\a.txt", ".\\lang\\b.txt", ".\\c.txt"}),
              ReadFileBytes(dir + "uninst.dat"));
    EXPECT_TRUE(UninstallKeyExists(s.group()));
}

TEST(InstallFailure, ShortReadFromThePackageIsAFailure)
{
    Scratch s("shortread");
    Installer inst(s.dir() + "setup\\", {{".\\a.txt", "A"}, {".\\b.txt", "BBBB"}}, s.group());
    // The check ensures a second entry exists in the list before its recorded size is changed.
    ASSERT_TRUE(inst.archive() && inst.archive()->first && inst.archive()->first->next);
    inst.archive()->first->next->size += 1000;  // the directory promises more than the stream holds
    std::string dir = s.dir() + "dest\\";
    FakeUi ui;
    RunResult r = InstallRun(inst.request(dir), ui);
    EXPECT_EQ(EXIT_RUN_FAILED, r.status);
    ASSERT_EQ(1u, ui.asked.size());
    EXPECT_TRUE(Contains(ui.asked[0], "Cannot read .\\b.txt from the package")) << ui.asked[0];
    ExpectFailureMessage(r, ui.asked[0]);
    // Nothing of b.txt remains, and the log lists only a.txt.
    EXPECT_FALSE(Exists(dir + "b.txt"));  // the partial file is not left behind
    EXPECT_EQ(LogOf("app.exe", s.group(), {".\\a.txt"}), ReadFileBytes(dir + "uninst.dat"));
    ExpectNothingClaimed(s);
}

TEST(InstallRefusal, DamagedOrUnusablePackageWritesNothing)
{
    Scratch s("damaged");
    // A package whose CRC no longer matches its data.
    std::string bad = s.dir() + "bad.pak";
    ASSERT_TRUE(WritePackage(bad, ThreeEntries()));
    std::string bytes = ReadFileBytes(bad);
    // A gzip stream ends with CRC32 then length, 4 bytes each, so this flips bits in the first
    // byte of the CRC.
    bytes[bytes.size() - 8] ^= 0x55;
    ASSERT_TRUE(WriteFileBytes(bad, bytes));
    _PAKFILE *damaged = pak_open(bad.c_str());
    // The damaged archive must already report an error when opened; it is shared by the first case
    // and closed after the loop.
    ASSERT_NE(PAK_OK, pak_error(damaged, nullptr));

    struct Case {
        const char *what;
        std::function<void(Installer &, InstallRequest &)> spoil;
    };
    const Case cases[] = {
        {"CRC mismatch", [&](Installer &, InstallRequest &r) { r.archive = damaged; }},
        {"no package", [&](Installer &, InstallRequest &r) { r.archive = nullptr; }},
        {"group that climbs", [&](Installer &, InstallRequest &r) { r.groupName = "..\\..\\Startup"; }},
        {"empty group", [&](Installer &, InstallRequest &r) { r.groupName = ""; }},
        {"main program outside", [&](Installer &, InstallRequest &r) { r.exeName = "C:\\Windows\\notepad.exe"; }},
        {"stored name the reader cannot find", [&](Installer &i, InstallRequest &) {
             // After this change, the stored name differs from the requested one only in case.
             strcpy(i.archive()->first->name, ".\\A.txt");  // the look-up lower-cases the request
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        Installer inst(s.dir() + "setup" + std::to_string(n) + "\\", ThreeEntries(), s.group());
        // No trailing backslash here; each refusal must leave the destination folder uncreated.
        std::string dir = s.dir() + "dest" + std::to_string(n++);
        InstallRequest req = inst.request(dir);
        c.spoil(inst, req);
        FakeUi ui;
        RunResult r = InstallRun(req, ui);
        EXPECT_EQ(EXIT_DAMAGED, r.status) << c.what;
        EXPECT_EQ(1, r.shown) << c.what;
        EXPECT_EQ(0u, Str_(r.message).find("Installation failed.")) << c.what;
        EXPECT_TRUE(ui.asked.empty()) << c.what;
        EXPECT_FALSE(Exists(dir)) << c.what;
        ExpectNothingClaimed(s);
    }
    pak_close(damaged);
}

TEST(InstallRefusal, InstallerOwnFolderIsRefusedAndItsImageStaysIntact)
{
    Scratch s("ownfolder");
    std::string setup = s.dir() + "setup\\";
    Installer inst(setup, ThreeEntries(), s.group());
    std::string before = ReadFileBytes(setup + "install.exe");
    // With setup as the working directory, both the relative image path and "." name the
    // installer's own folder.
    ASSERT_TRUE(SetCurrentDirectoryA(setup.c_str()));
    std::string upper = setup;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    // Five spellings of the same folder are tried: with and without the backslash, in upper case,
    // with a trailing ".\\", and as "."; each must be refused.
    for (const std::string &typed : {setup, setup.substr(0, setup.size() - 1), upper, setup + ".\\", std::string(".")}) {
        InstallRequest req = inst.request(typed);
        req.imagePath = "install.exe";  // as start-up names it: in the working directory
        FakeUi ui;
        RunResult r = InstallRun(req, ui);
        EXPECT_EQ(EXIT_RUN_FAILED, r.status) << typed;
        EXPECT_TRUE(Contains(Str_(r.message), "runs from")) << r.message.c_str();
        EXPECT_TRUE(ui.asked.empty()) << typed;
        // The running installer's own file must be left byte for byte as it was.
        EXPECT_EQ(before, ReadFileBytes(setup + "install.exe")) << typed;
        EXPECT_FALSE(Exists(setup + "uninst.dat")) << typed;
        EXPECT_FALSE(Exists(setup + "a.txt")) << typed;
        ExpectNothingClaimed(s);
    }
}

TEST(InstallFailure, OverlongPathsAreReportedNotTruncated)
{
    Scratch s("longpath");
    // A destination longer than a folder path may be.
    std::string deep = s.dir();
    // Adds 10-character segments until the path is at least 270 characters long.
    while (deep.size() < 270)
        deep += "abcdefghi\\";
    {
        Installer inst(s.dir() + "setup1\\", ThreeEntries(), s.group());
        FakeUi ui;
        RunResult r = InstallRun(inst.request(deep), ui);
        EXPECT_EQ(EXIT_RUN_FAILED, r.status);
        ASSERT_EQ(1u, ui.asked.size());
        EXPECT_TRUE(Contains(ui.asked[0], "too long")) << ui.asked[0];
        EXPECT_TRUE(Contains(ui.asked[0], "Windows takes at most 247")) << ui.asked[0];
        ExpectFailureMessage(r, ui.asked[0]);
        // Not even the first missing folder of the too-long path may be created.
        EXPECT_FALSE(Exists(s.dir() + "abcdefghi"));
        ExpectNothingClaimed(s);
    }
    // A destination that fits, and an entry whose full path does not.
    std::string dest = s.dir();
    // dest ends up between 215 and 224 characters, so adding the 62-character name gives 277 to
    // 286, more than 259.
    while (dest.size() < 215)
        dest += "abcdefghi\\";
    std::string longName = ".\\" + std::string(60, 'n');
    {
        Installer inst(s.dir() + "setup2\\", {{".\\a.txt", "A"}, {longName, "L"}}, s.group());
        FakeUi ui;
        RunResult r = InstallRun(inst.request(dest), ui);
        EXPECT_EQ(EXIT_RUN_FAILED, r.status);
        ASSERT_EQ(1u, ui.asked.size());
        EXPECT_TRUE(Contains(ui.asked[0], "too long")) << ui.asked[0];
        EXPECT_TRUE(Contains(ui.asked[0], dest + longName)) << ui.asked[0];
        EXPECT_TRUE(Contains(ui.asked[0], "Windows takes at most 259")) << ui.asked[0];
        // The first entry fits and is written and logged before the second one fails.
        EXPECT_EQ(LogOf("app.exe", s.group(), {".\\a.txt"}), ReadFileBytes(dest + "uninst.dat"));
        ExpectNothingClaimed(s);
    }
}

size_t WorkingSet(bool peak)
{
    // c is zeroed, so a failed query gives 0 rather than leftover memory.
    PROCESS_MEMORY_COUNTERS c = {};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return peak ? c.PeakWorkingSetSize : c.WorkingSetSize;
}

TEST(InstallMemory, PeakDoesNotGrowWithTheLargestFile)
{
    Scratch s("memory");
    const int64_t big = 128ll << 20;
    // The 128 MiB entry is written as a streamed fill, so building the package does not itself
    // hold the file in memory.
    Installer inst(s.dir() + "setup\\", {{".\\big.bin", "", big}, {".\\small.txt", "s"}}, s.group());
    ASSERT_TRUE(inst.archive());
    std::string dir = s.dir() + "dest\\";
    size_t before = WorkingSet(false), peakBefore = WorkingSet(true);
    FakeUi ui;
    RunResult r = InstallRun(inst.request(dir), ui);
    size_t peakAfter = WorkingSet(true);
    ASSERT_EQ(EXIT_OK, r.status) << r.message.c_str();
    // The baseline is the larger of the current and peak sizes, so earlier tests' peaks do not
    // hide growth.
    size_t base = before > peakBefore ? before : peakBefore;
    // The allowance is 32 MiB, a quarter of the file's size, so holding the whole file at once
    // would fail.
    EXPECT_LT(peakAfter, base + (32u << 20)) << "peak grew by " << ((peakAfter - base) >> 20) << " MiB";
    printf("peak working set before %zu MiB, after %zu MiB\n", base >> 20, peakAfter >> 20);

    // The file arrived whole: its length and its pattern at every chunk's edges.
    HANDLE h = CreateFileA((dir + "big.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    CloseHandle(h);
    EXPECT_EQ(big, size.QuadPart);
    // The full file and its pattern are built only after the peak was measured, so these two 128
    // MiB strings do not count.
    std::string data = ReadFileBytes(dir + "big.bin");
    std::string pattern = EntryData(Entry{".\\p", "", big});
    // A plain equality is used because EXPECT_EQ would print both 128 MiB strings on failure.
    EXPECT_TRUE(data == pattern);
}

}  // namespace
