// silent.cpp -- the unattended run (see silent.h). It goes through the same start-up steps as the windows
// (unit1.h) and the same runs (runs.h); only what the windows would show goes to the log file instead, and no
// question is ever asked: a step that fails ends the run, which then claims nothing.

#include "silent.h"

#include <string.h>

#include "runs.h"
#include "scoped_win.h"
#include "unit1.h"

namespace {

const char kUsage[] =
    "install.exe\r\n"
    "    shows the installer's windows; the destination is Program Files\\<application>.\r\n"
    "install.exe DEST\r\n"
    "    the same, with DEST as the destination, as typed.\r\n"
    "install.exe /S [/LOG=FILE] [DEST]\r\n"
    "    installs without any window to DEST (one pair of double quotes removed) or to the default "
    "destination.\r\n"
    "install.exe /S [/LOG=FILE] DIR\\   (the uninstaller in DIR)\r\n"
    "    uninstalls without any window.\r\n"
    "install.exe /?\r\n"
    "    shows this message.\r\n"
    "\r\n"
    "/S must be the first word. /LOG=FILE writes what the run does, and any error, to FILE.\r\n"
    "\r\n"
    "Exit codes:\r\n"
    "    0    success (or Cancel in the windows)\r\n"
    "    2    the run failed; nothing claimed (no shortcut, no uninstall entry)\r\n"
    "    3    the package is damaged, unsafe or unreadable; nothing written";

// Returns true when the open file h and the file name (in the working directory) are one file.
bool SameFileAs(HANDLE h, const char *name)
{
    ScopedHandle other(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!other.valid() || !GetFileInformationByHandle(h, &a) || !GetFileInformationByHandle(other.get(), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// The log file of an unattended run. Lines end in CR LF and are handed to the system as they come, so the
// file tells how far a run got even when the process is ended. Without a file it writes nothing.
class SilentLog {
public:
    // Opens the file path (absolute) for the log, emptying it. Returns false, writing nothing, when it cannot be
    // opened or is one of the files the run reads or replaces in the working directory (the installer,
    // "install.pak", "uninst.dat").
    bool Open(const char *path)
    {
        file_.Reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
        if (!file_.valid())
            return false;
        static const char *const kRunFiles[] = {"install.exe", "install.pak", "uninst.dat"};
        for (const char *name : kRunFiles) {
            if (SameFileAs(file_.get(), name)) {
                file_.Close();
                return false;
            }
        }
        return SetEndOfFile(file_.get()) != 0;
    }

    // Writes text as one or more lines: a line break inside it starts an indented continuation line.
    void Line(const char *text)
    {
        last_ = text;
        if (!file_.valid())
            return;
        Str out;
        for (const char *p = text; *p; p++) {
            if (*p == '\r' && p[1] == '\n') {
                out += "\r\n    ";
                p++;
            } else {
                out += *p;
            }
        }
        out += "\r\n";
        DWORD written = 0;
        WriteFile(file_.get(), out.c_str(), (DWORD)out.size(), &written, nullptr);
    }

    // The text of the last call to Line.
    const Str &Last() const { return last_; }

private:
    ScopedHandle file_;
    Str last_;
};

// The runs as an unattended run sees them: what the windows would show is logged, and a failed step is never
// retried.
class SilentRunUi : public RunUi {
public:
    explicit SilentRunUi(SilentLog &log) : log_(log) {}
    // The runs log each file once it is done; the file in hand adds nothing to that.
    void ShowCurrentFile(const char *) override {}
    void SetProgressMax(int max) override { log_.Line(Str::format("The package holds %d files.", max).c_str()); }
    void SetProgress(int) override {}
    bool AskRetry(const char *message) override
    {
        if (log_.Last() != message)  // the runs log a failure before they ask about it
            log_.Line(message);
        return false;
    }
    void Log(const char *line) override { log_.Line(line); }

private:
    SilentLog &log_;
};

// Returns the absolute form of path, taken from the working directory; empty when it cannot be formed.
Str AbsolutePath(const char *path)
{
    char buf[MAX_PATH + 1];
    DWORD n = GetFullPathNameA(path, sizeof buf, buf, nullptr);
    return n > 0 && n < sizeof buf ? Str(buf, n) : Str();
}

// Logs the exit code and returns it.
int Finish(SilentLog &log, int code)
{
    log.Line(Str::format("Exit code %d", code).c_str());
    return code;
}

}  // namespace

int ShowUsage()
{
    MessageBoxA(nullptr, kUsage, "Installer help", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    return EXIT_OK;
}

int SilentMain(HINSTANCE instance, CommandKind kind, const SilentCommand &command)
{
    if (kind != COMMAND_SILENT)
        return EXIT_RUN_FAILED;  // nowhere to say why: no window, and the log file is what is wrong
    // A relative log name is taken from the folder the installer was started in, before start-up changes it.
    SilentLog log;
    Str logPath;
    if (!command.logFile.empty()) {
        logPath = AbsolutePath(command.logFile.c_str());
        if (logPath.empty())
            return EXIT_RUN_FAILED;
    }
    Str why;
    int status = EnterImageDirectory(instance, &why);
    if (!logPath.empty() && !log.Open(logPath.c_str()))
        return EXIT_RUN_FAILED;
    log.Line(Str::format("Command line: %s", GetCommandLineA()).c_str());
    if (status != EXIT_OK) {
        log.Line(why.c_str());
        return Finish(log, status);
    }

    PakImageLayout layout;
    status = ReadInstallerImage(&layout, &why);
    if (status != EXIT_OK) {
        log.Line(why.c_str());
        return Finish(log, status);
    }
    SilentRunUi ui(log);

    if (layout.payloadLength == 0) {
        UninstallMode = 1;
        if (command.dest.empty()) {
            log.Line("Nothing was uninstalled: the installation folder is not given (install.exe /S DIR\\).");
            return Finish(log, EXIT_RUN_FAILED);
        }
        log.Line(Str::format("Uninstalling from %s", command.dest.c_str()).c_str());
        RunResult result = UninstallRun(command.dest.c_str(), ui);
        return Finish(log, result.status);
    }

    status = OpenPackage(layout, &why);
    if (status != EXIT_OK) {
        log.Line(why.c_str());
        return Finish(log, status);
    }
    Str dest = command.dest.empty() ? DefaultInstallPath() : command.dest;
    Str title = Descriptor.TitleCaption();
    log.Line(Str::format("Installing %s to %s", title.c_str(), dest.c_str()).c_str());
    RunResult result = InstallRun(PackageInstallRequest(dest.c_str(), title.c_str()), ui);
    ClosePackage();
    return Finish(log, result.status);
}
