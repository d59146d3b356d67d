// runs_fixture.h -- what the tests of the runs share: packages and installer files built on the spot, a scratch
// folder, a RunUi that records every call, and readers for files, registry values and shortcuts.
#ifndef TESTS_WIN_RUNS_FIXTURE_H
#define TESTS_WIN_RUNS_FIXTURE_H

#include <windows.h>

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

#include "runs.h"

namespace fixture {

// One package entry: its stored name and its data (or, when fill >= 0, fill bytes of a pattern, streamed).
struct Entry {
    std::string name;
    std::string data;
    int64_t fill = -1;
};

// The bytes an entry holds (the pattern for a filled one).
std::string EntryData(const Entry &e);

// Writes a package (gzip, level 1) with these entries to path; returns false when it cannot.
bool WritePackage(const std::string &path, const std::vector<Entry> &entries);

// Writes an installer file: image, then the bytes of the package file, then their length as the trailer.
bool WriteInstaller(const std::string &path, const std::string &image, const std::string &packagePath);

// An executable image's stand-in: "MZ" and n bytes of a pattern (with zero bytes in it).
std::string FakeImage(size_t n);

std::string ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);
bool IsDir(const std::string &path);
// Deletes a folder and everything in it (read-only attributes cleared first).
void RemoveTree(const std::string &path);

// The value "Programs" under HKCU\...\Explorer\Shell Folders, as the runs read it.
std::string ProgramsFolder();
// The REG_SZ value name of HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\<group>; false when absent.
bool UninstallValue(const std::string &group, const char *name, std::string *value);
// The REG_DWORD value name of the same key; false when absent or of another type.
bool UninstallDword(const std::string &group, const char *name, DWORD *value);
bool UninstallKeyExists(const std::string &group);
void DeleteUninstallKey(const std::string &group);

// Reads a shortcut back through the shell's link object.
struct Link {
    std::string target, arguments, workDir;
};
bool ReadLink(const std::string &path, Link *link);

// A RunUi that records every call; AskRetry answers through onAsk (Cancel when unset).
struct FakeUi : RunUi {
    std::vector<std::string> files, asked, logs;
    std::vector<int> progress;
    int max = -1;
    std::function<bool(const std::string &)> onAsk;
    void ShowCurrentFile(const char *text) override { files.push_back(text); }
    void SetProgressMax(int m) override { max = m; }
    void SetProgress(int p) override { progress.push_back(p); }
    bool AskRetry(const char *message) override
    {
        asked.push_back(message);
        return onAsk ? onAsk(message) : false;
    }
    void Log(const char *line) override { logs.push_back(line); }
};

// A unique scratch folder for one test (absolute, with a trailing backslash), removed afterwards, and a unique
// group name; the working directory is put back and the group's registry key and Start-menu folder removed.
class Scratch {
public:
    explicit Scratch(const char *test);
    ~Scratch();
    const std::string &dir() const { return dir_; }
    const std::string &group() const { return group_; }
    std::string GroupFolder() const { return ProgramsFolder() + "\\" + group_; }

private:
    std::string dir_, group_, cwd_;
};

// A package and installer file in a scratch folder, and a request for them; the archive is closed when it goes.
class Installer {
public:
    Installer(const std::string &folder, const std::vector<Entry> &entries, const std::string &group,
              const std::string &exe = "app.exe");
    ~Installer();
    InstallRequest request(const std::string &installPath);
    _PAKFILE *archive() const { return archive_; }
    const std::string &imagePath() const { return imagePath_; }
    const std::string &image() const { return image_; }

    std::string exe, group, display;

private:
    std::string imagePath_, image_;
    _PAKFILE *archive_ = nullptr;
    std::string installPath_;
};

}  // namespace fixture

#endif
