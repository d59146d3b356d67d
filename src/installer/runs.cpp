// runs.cpp -- the installation run and the uninstallation run (contracts in runs.h).
//
// Every step that creates or writes something either succeeds or stops the run at that step: the user is asked
// (RunUi::AskRetry) with a message that names the path and the system's reason, Retry does the step again and
// Cancel ends the run as failed. A failed installation claims nothing: no shortcut, no uninstall entry, and the
// uninstall log lists exactly the files written, so the uninstaller can remove them.

#include "runs.h"

#include <windows.h>
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include "pak_format.h"
#include "pak_image.h"
#include "scoped_win.h"
#include "shortcut.h"
#include "uninstlog.h"

namespace {

// Data moves through one buffer of this size: memory use does not grow with the largest file.
const int kChunk = 256 * 1024;

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kShellFoldersKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kUninstallerName[] = "install.exe";

// The longest paths the ANSI file functions take: MAX_PATH less the terminator for files, and for folders
// MAX_PATH less room for an 8.3 file name (CreateDirectoryA's limit).
const size_t kMaxFilePath = MAX_PATH - 1;
const size_t kMaxDirPath = MAX_PATH - 12 - 1;

// Returns the system's text for a Win32 error or HRESULT, without its line end, followed by the code.
Str SystemReason(DWORD code)
{
    char *text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    Str reason;
    if (n && text)
        reason = text;
    if (text)
        LocalFree(text);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.drop_back(1);
    if (reason.empty())
        return Str::format("System error %lu.", (unsigned long)code);
    return reason + Str::format(" (error %lu)", (unsigned long)code);
}

// Returns the C library's text for an errno value, followed by the value.
Str ErrnoReason(int e)
{
    return Str::format("%s (errno %d)", strerror(e), e);
}

// Returns path with a backslash appended when it does not end in one; an empty path gives "\".
Str WithTrailingBackslash(const char *path)
{
    Str s(path ? path : "");
    if (s.back() != '\\')
        s += '\\';
    return s;
}

// Stores the absolute form of path in *full ("." and ".." resolved, a relative path taken from the working
// directory, a trailing backslash kept). Returns false, with the system's error set, when it cannot be formed.
bool FullPath(const char *path, Str *full)
{
    DWORD need = GetFullPathNameA(path, 0, nullptr, nullptr);
    if (need == 0)
        return false;
    ScopedBuffer<char> buf(need + 1);
    if (!buf.get()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    DWORD n = GetFullPathNameA(path, need + 1, buf.get(), nullptr);
    if (n == 0 || n > need)
        return false;
    *full = Str(buf.get(), n);
    return true;
}

// Returns true when path fits the ANSI functions' limit; otherwise stores a message naming it and returns false.
bool PathFits(const Str &path, size_t limit, Str *why)
{
    if (path.size() <= limit)
        return true;
    *why = Str::format("The path %s is too long\r\n(%u characters; Windows takes at most %u here).", path.c_str(),
                       (unsigned)path.size(), (unsigned)limit);
    return false;
}

// Returns the length of path's root: "C:\" 3, "C:" 2, "\\server\share\" up to its end, "\" 1, else 0.
size_t RootLength(const Str &path)
{
    const char *p = path.c_str();
    size_t n = path.size();
    if (n >= 2 && p[1] == ':')
        return (n >= 3 && p[2] == '\\') ? 3 : 2;
    if (n >= 2 && p[0] == '\\' && p[1] == '\\') {
        size_t i = 2;
        int parts = 0;
        while (i < n && parts < 2) {
            if (p[i] == '\\')
                parts++;
            i++;
        }
        return i;
    }
    if (n >= 1 && p[0] == '\\')
        return 1;
    return 0;
}

// Makes sure the folder path (absolute) exists. Returns true; false with a message naming the folder and the
// reason in *why when it is too long, when a file of that name is in the way or when it cannot be created.
bool EnsureDirectory(const Str &path, Str *why)
{
    if (!PathFits(path, kMaxDirPath, why))
        return false;
    DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        *why = Str::format("Cannot create the folder %s\r\nA file of that name is in the way.", path.c_str());
        return false;
    }
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    DWORD err = GetLastError();
    attrs = GetFileAttributesA(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    *why = Str::format("Cannot create the folder %s\r\n%s", path.c_str(), SystemReason(err).c_str());
    return false;
}

// Creates every missing level of the folder dir (a trailing backslash is allowed). Returns true when the whole
// path exists as folders; false with a message in *why at the first level that cannot be made.
bool EnsureDirectories(const Str &dir, Str *why)
{
    if (!PathFits(dir, kMaxDirPath, why))
        return false;
    Str full;
    if (!FullPath(dir.c_str(), &full)) {
        *why = Str::format("Cannot create the folder %s\r\n%s", dir.c_str(), SystemReason(GetLastError()).c_str());
        return false;
    }
    size_t root = RootLength(full);
    while (full.size() > root && full.back() == '\\')
        full.drop_back(1);
    for (size_t i = root + 1; i <= full.size(); i++) {
        if (i < full.size() && full[i] != '\\')
            continue;
        if (full[i - 1] == '\\')
            continue;
        if (!EnsureDirectory(Str(full.c_str(), i), why))
            return false;
    }
    return true;
}

// Returns the length of the file path in bytes; 0 when it cannot be read.
int64_t FileSize(const Str &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return ((int64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// Returns the part of path up to and including its last backslash ("" when it has none).
Str ParentOf(const Str &path)
{
    const char *s = path.c_str();
    const char *slash = strrchr(s, '\\');
    return slash ? Str(s, (size_t)(slash - s) + 1) : Str();
}

// Returns true when a and b name the same existing file: equal full paths, or the same volume and file index.
bool SameFile(const char *a, const char *b)
{
    Str fa, fb;
    if (FullPath(a, &fa) && FullPath(b, &fb) && _stricmp(fa.c_str(), fb.c_str()) == 0)
        return true;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ScopedHandle ha(CreateFileA(a, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ScopedHandle hb(CreateFileA(b, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!ha.valid() || !hb.valid() || !GetFileInformationByHandle(ha.get(), &ia) ||
        !GetFileInformationByHandle(hb.get(), &ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// An opened package member, closed when it goes.
class ScopedMember {
public:
    explicit ScopedMember(_PAKENTRY *h) : h_(h) {}
    ~ScopedMember() { pak_fclose(h_); }
    ScopedMember(const ScopedMember &) = delete;
    ScopedMember &operator=(const ScopedMember &) = delete;
    _PAKENTRY *get() const { return h_; }

private:
    _PAKENTRY *h_;
};

// Writes n bytes to out. Returns true; false with a message naming path and the reason in *why.
bool WriteAll(HANDLE out, const char *data, DWORD n, const char *path, Str *why)
{
    DWORD written = 0;
    if (WriteFile(out, data, n, &written, nullptr) && written == n)
        return true;
    DWORD err = GetLastError();
    if (err == ERROR_SUCCESS)
        err = ERROR_DISK_FULL;  // a short write without an error: the volume is full
    *why = Str::format("Cannot write the file %s\r\n%s", path, SystemReason(err).c_str());
    return false;
}

// Creates the file path for writing, replacing one there, into *out. Returns true; false with a message naming
// the path and the reason in *why.
bool CreateOutput(const Str &path, ScopedHandle *out, Str *why)
{
    if (!PathFits(path, kMaxFilePath, why))
        return false;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *why = Str::format("Cannot create the file %s\r\n%s", path.c_str(), SystemReason(GetLastError()).c_str());
        return false;
    }
    out->Reset(h);
    return true;
}

// Copies the member that the package reader finds under entry's stored name, entry's size bytes in chunks
// through buffer, into the new file path. Returns true; on failure deletes the partial file, stores a message
// naming the path and the reason in *why and returns false.
bool WriteEntry(_PAKFILE *archive, const _PAKENTRY *entry, const Str &path, char *buffer, Str *why)
{
    bool ok = true;
    {
        ScopedHandle out;
        if (!CreateOutput(path, &out, why))
            return false;
        ScopedMember member(pak_fopen(archive, entry->name, "rb"));
        if (!member.get() || member.get()->loose) {
            *why = Str::format("Cannot read %s from the package\r\nThe package holds no member of that name.",
                               entry->name);
            ok = false;
        }
        int32_t left = entry->size;
        while (ok && left > 0) {
            int n = left > kChunk ? kChunk : (int)left;
            int got = pak_fread(archive, member.get(), buffer, n);
            if (got != n) {
                const char *detail = "";
                pak_error(archive, &detail);
                *why = Str::format("Cannot read %s from the package\r\n%s", entry->name,
                                   detail[0] ? detail : "The package data ends before the entry's last byte.");
                ok = false;
                break;
            }
            ok = WriteAll(out.get(), buffer, (DWORD)n, path.c_str(), why);
            left -= n;
        }
        if (ok && !out.Close()) {
            *why = Str::format("Cannot write the file %s\r\n%s", path.c_str(), SystemReason(GetLastError()).c_str());
            ok = false;
        }
    }
    if (!ok)
        DeleteFileA(path.c_str());
    return ok;
}

// Writes the uninstaller: the executable image of the installer file imagePath (its first file length - P - 4
// bytes, or for a signed installer the image as it was before signing) followed by a zero payload length, into
// the new file dest, in chunks through buffer. Returns true; on failure deletes the partial file, stores a
// message naming the path and the reason in *why and returns false.
bool WriteUninstaller(const char *imagePath, const Str &dest, char *buffer, Str *why)
{
    errno = 0;
    ScopedFile in(fopen(imagePath, "rb"));
    if (!in.get()) {
        *why = Str::format("Cannot read the installer %s\r\n%s", imagePath, ErrnoReason(errno).c_str());
        return false;
    }
    PakImageLayout layout;
    const char *msg = "";
    if (pak_image_layout(in.get(), &layout, &msg) != 0 || fseek(in.get(), 0, SEEK_SET) != 0) {
        *why = Str::format("Cannot read the installer %s\r\n%s", imagePath, msg[0] ? msg : "Seek failed.");
        return false;
    }
    bool ok = true;
    {
        ScopedHandle out;
        if (!CreateOutput(dest, &out, why))
            return false;
        int64_t left = layout.imageLength;
        uint32_t sum = 0;  // the image's PE checksum, restored when signing changed it
        while (ok && left > 0) {
            size_t n = left > kChunk ? (size_t)kChunk : (size_t)left;
            errno = 0;
            if (fread(buffer, 1, n, in.get()) != n) {
                *why = Str::format("Cannot read the installer %s\r\n%s", imagePath,
                                   errno ? ErrnoReason(errno).c_str() : "The file ends early.");
                ok = false;
                break;
            }
            if (layout.checksumOffset) {
                pak_image_unsign((unsigned char *)buffer, n, layout.imageLength - left, &layout);
                sum = pak_pe_checksum_add(sum, (const unsigned char *)buffer, n);
            }
            ok = WriteAll(out.get(), buffer, (DWORD)n, dest.c_str(), why);
            left -= (int64_t)n;
        }
        unsigned char trailer[PAK_TRAILER_SIZE];
        pak_put_u32(trailer, 0);
        if (ok)
            ok = WriteAll(out.get(), (const char *)trailer, sizeof trailer, dest.c_str(), why);
        if (ok && layout.checksumOffset) {
            unsigned char checksum[4];
            pak_put_u32(checksum, pak_pe_checksum_finish(sum, layout.imageLength));
            if (SetFilePointer(out.get(), (LONG)layout.checksumOffset, nullptr, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER) {
                *why = Str::format("Cannot write the file %s\r\n%s", dest.c_str(),
                                   SystemReason(GetLastError()).c_str());
                ok = false;
            } else {
                ok = WriteAll(out.get(), (const char *)checksum, sizeof checksum, dest.c_str(), why);
            }
        }
        if (ok && !out.Close()) {
            *why = Str::format("Cannot write the file %s\r\n%s", dest.c_str(), SystemReason(GetLastError()).c_str());
            ok = false;
        }
    }
    if (!ok)
        DeleteFileA(dest.c_str());
    return ok;
}

// Reads the user's Start-menu Programs folder (the value "Programs" of HKCU\...\Shell Folders) into *folder.
// Returns true when it holds a non-empty path; false with a message in *why otherwise.
bool ReadProgramsFolder(Str *folder, Str *why)
{
    const char *what = "Cannot find the Start-menu folder: the value \"Programs\" of HKEY_CURRENT_USER\\%s "
                       "cannot be read\r\n%s";
    ScopedHKEY key;
    LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, kShellFoldersKey, 0, KEY_QUERY_VALUE, key.out());
    DWORD type = 0, size = 0;
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExA(key.get(), "Programs", nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) {
        *why = Str::format(what, kShellFoldersKey, SystemReason((DWORD)rc).c_str());
        return false;
    }
    ScopedBuffer<char> data(size + 1);
    if (!data.get()) {
        *why = Str::format(what, kShellFoldersKey, SystemReason(ERROR_NOT_ENOUGH_MEMORY).c_str());
        return false;
    }
    rc = RegQueryValueExA(key.get(), "Programs", nullptr, &type, reinterpret_cast<BYTE *>(data.get()), &size);
    if (rc != ERROR_SUCCESS) {
        *why = Str::format(what, kShellFoldersKey, SystemReason((DWORD)rc).c_str());
        return false;
    }
    data.get()[size] = 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        *why = Str::format(what, kShellFoldersKey, "It is not a text value.");
        return false;
    }
    Str value(data.get());
    if (type == REG_EXPAND_SZ) {
        DWORD need = ExpandEnvironmentStringsA(value.c_str(), nullptr, 0);
        ScopedBuffer<char> expanded(need + 1);
        if (need && expanded.get() && ExpandEnvironmentStringsA(value.c_str(), expanded.get(), need + 1))
            value = expanded.get();
    }
    while (value.size() > 3 && value.back() == '\\')
        value.drop_back(1);
    if (value.empty()) {
        *why = Str::format(what, kShellFoldersKey, "It is empty.");
        return false;
    }
    *folder = value;
    return true;
}

// Runs step (bool(Str *why)) until it succeeds or the user gives up: each failure is logged and offered to
// the user, whose Retry runs the step again. Returns true on success; false, with the failure in *failure, on
// Cancel.
template <class Step>
bool Attempt(RunUi &ui, Str *failure, Step step)
{
    for (;;) {
        Str why;
        if (step(&why))
            return true;
        ui.Log(why.c_str());
        if (!ui.AskRetry(why.c_str())) {
            *failure = why;
            return false;
        }
    }
}

RunResult Result(int status, int shown, const Str &message)
{
    RunResult r;
    r.status = status;
    r.shown = shown;
    r.message = message;
    return r;
}

// The result of an installation that stopped: nothing claimed, the reason shown (and logged, unless Attempt
// has logged it already).
RunResult InstallFailed(RunUi &ui, int status, const Str &why, bool logged = false)
{
    if (!logged)
        ui.Log(why.c_str());
    ui.Log("Installation failed.");
    return Result(status, 1, Str("Installation failed.\r\n\r\n") + why);
}

// Checks everything that can be checked before the first write: the package is sound, every entry is found
// by its stored name, the descriptor's names are usable, the installer file is readable. Returns EXIT_OK, or
// the status to end with and the reason in *why.
int CheckInstall(const InstallRequest &req, Str *why)
{
    const char *detail = "";
    if (!req.archive) {
        *why = "The package cannot be read.";
        return EXIT_DAMAGED;
    }
    if (pak_error(req.archive, &detail) != PAK_OK) {
        *why = Str::format("The package is damaged or unsafe:\r\n%s", detail);
        return EXIT_DAMAGED;
    }
    const char *exe = req.exeName ? req.exeName : "";
    const char *group = req.groupName ? req.groupName : "";
    if (!uninstlog_field_fits(exe) || !uninstlog_name_is_safe(exe)) {
        *why = Str::format("The package names an unusable main program \"%s\".", exe);
        return EXIT_DAMAGED;
    }
    if (!uninstlog_group_is_safe(group)) {
        *why = Str::format("The package names an unusable Start-menu group \"%s\".", group);
        return EXIT_DAMAGED;
    }
    for (_PAKENTRY *e = req.archive->first; e; e = e->next) {
        ScopedMember member(pak_fopen(req.archive, e->name, "rb"));
        if (!member.get() || member.get()->loose) {
            *why = Str::format("The package entry %s cannot be found by its name.", e->name);
            return EXIT_DAMAGED;
        }
    }
    errno = 0;
    ScopedFile image(fopen(req.imagePath ? req.imagePath : "", "rb"));
    PakImageLayout layout;
    const char *msg = "";
    if (!image.get()) {
        *why = Str::format("Cannot read the installer %s\r\n%s", req.imagePath ? req.imagePath : "",
                           ErrnoReason(errno).c_str());
        return EXIT_DAMAGED;
    }
    if (pak_image_layout(image.get(), &layout, &msg) != 0) {
        *why = Str::format("Cannot read the installer %s\r\n%s", req.imagePath, msg);
        return EXIT_DAMAGED;
    }
    return EXIT_OK;
}

// Deletes the shortcuts in links (a list of paths separated by '\n') and then the folder, when it is empty.
void RemoveShortcuts(const Str &links, const Str &folder, bool folderToo)
{
    const char *s = links.c_str();
    while (*s) {
        const char *end = strchr(s, '\n');
        size_t n = end ? (size_t)(end - s) : strlen(s);
        DeleteFileA(Str(s, n).c_str());
        s += n;
        if (*s)
            s++;
    }
    if (folderToo)
        RemoveDirectoryA(folder.c_str());
}

}  // namespace

RunResult InstallRun(const InstallRequest &req, RunUi &ui)
{
    // Prologue: the destination with a trailing backslash, as an absolute path.
    const char *typed = req.installPath ? req.installPath : "";
    if (strspn(typed, " \t") == strlen(typed))
        return InstallFailed(ui, EXIT_RUN_FAILED, "No destination folder is given.");
    Str installDir = WithTrailingBackslash(typed);
    {
        Str full;
        if (FullPath(installDir.c_str(), &full))
            installDir = WithTrailingBackslash(full.c_str());
    }

    // Refusals before anything is written.
    Str why;
    int status = CheckInstall(req, &why);
    if (status != EXIT_OK)
        return InstallFailed(ui, status, why);
    Str uninstaller = installDir + kUninstallerName;
    if (SameFile(req.imagePath, uninstaller.c_str())) {
        return InstallFailed(ui, EXIT_RUN_FAILED,
                             Str::format("The folder %s is the one this installer runs from: its %s cannot be "
                                         "replaced by the uninstaller while it runs.\r\nChoose another folder.",
                                         installDir.c_str(), kUninstallerName));
    }
    ScopedBuffer<char> buffer(kChunk);
    if (!buffer.get())
        return InstallFailed(ui, EXIT_RUN_FAILED, SystemReason(ERROR_NOT_ENOUGH_MEMORY));

    const char *exe = req.exeName;
    const char *group = req.groupName;
    Str failure;
    if (!Attempt(ui, &failure, [&](Str *w) { return EnsureDirectories(installDir, w); }))
        return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);

    // The log first, so that it lists every file from the first one on.
    ui.SetProgressMax(req.archive->count > 0 ? req.archive->count : 0);
    Str logPath = installDir + UNINSTLOG_FILE_NAME;
    UninstallLogWriter log;
    if (!Attempt(ui, &failure, [&](Str *w) {
            int e = log.Create(logPath.c_str());
            if (!e)
                e = log.WriteLine(exe);
            if (!e)
                e = log.WriteLine(group);
            if (e)
                *w = Str::format("Cannot write the file %s\r\n%s", logPath.c_str(), ErrnoReason(e).c_str());
            return e == 0;
        }))
        return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);

    // Every entry in stored order, each name logged once its file is complete.
    int done = 0;
    for (_PAKENTRY *e = req.archive->first; e; e = e->next) {
        Str path = installDir + e->name;
        ui.ShowCurrentFile(e->name);
        if (!Attempt(ui, &failure, [&](Str *w) {
                return EnsureDirectories(ParentOf(path), w) && WriteEntry(req.archive, e, path, buffer.get(), w);
            }))
            return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);
        if (!Attempt(ui, &failure, [&](Str *w) {
                int err = log.WriteLine(e->name);
                if (err)
                    *w = Str::format("Cannot write the file %s\r\n%s", logPath.c_str(), ErrnoReason(err).c_str());
                return err == 0;
            })) {
            DeleteFileA(path.c_str());  // a file the log does not list would be left behind by the uninstaller
            return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);
        }
        ui.Log(Str::format("Installed %s", path.c_str()).c_str());
        ui.SetProgress(++done);
    }
    int closeErr = log.Close();
    if (closeErr)
        return InstallFailed(ui, EXIT_RUN_FAILED,
                             Str::format("Cannot write the file %s\r\n%s", logPath.c_str(),
                                         ErrnoReason(closeErr).c_str()));

    if (!Attempt(ui, &failure, [&](Str *w) { return WriteUninstaller(req.imagePath, uninstaller, buffer.get(), w); }))
        return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);
    ui.Log(Str::format("Wrote the uninstaller %s", uninstaller.c_str()).c_str());

    Str programs;
    if (!Attempt(ui, &failure, [&](Str *w) { return ReadProgramsFolder(&programs, w); }))
        return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);

    // The Start-menu folder and its two shortcuts; any failure takes back what was written of them.
    Str groupFolder = programs + "\\" + group;
    Str mainLink = groupFolder + "\\" + group + ".lnk";
    Str uninstallLink = groupFolder + "\\Uninstall.lnk";
    Str mainTarget = installDir + exe;
    Str written;
    bool folderExisted = GetFileAttributesA(groupFolder.c_str()) != INVALID_FILE_ATTRIBUTES;
    {
        // The shell link object lives in either kind of apartment. A thread without windows (the unattended
        // run) takes the multithreaded one, which needs no hidden window: a single-threaded apartment would
        // create the process's first window, and under Wine that can mean starting the desktop process first
        // (0.1 to 0.6 s). A thread of the windows is single-threaded already and stays so.
        ScopedCoInit com(COINIT_MULTITHREADED);
        auto link = [&](const Str &file, const Str &target, const char *args) {
            return Attempt(ui, &failure, [&](Str *w) {
                if (!PathFits(file, kMaxFilePath, w))
                    return false;
                HRESULT hr = CreateShellLink(target.c_str(), args, file.c_str(), installDir.c_str());
                if (FAILED(hr)) {
                    *w = Str::format("Cannot create the shortcut %s\r\n%s", file.c_str(),
                                     SystemReason((DWORD)hr).c_str());
                    return false;
                }
                written += file;
                written += '\n';
                ui.Log(Str::format("Created the shortcut %s", file.c_str()).c_str());
                return true;
            });
        };
        bool ok = Attempt(ui, &failure, [&](Str *w) { return EnsureDirectories(groupFolder, w); }) &&
                  link(mainLink, mainTarget, "") && link(uninstallLink, uninstaller, installDir.c_str());
        if (!ok) {
            RemoveShortcuts(written, groupFolder, !folderExisted);
            return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);
        }
    }

    // The uninstall entry, named after the group (the uninstaller deletes the sub-key of that name), with the
    // values that the system's list of installed programs and package managers read.
    Str keyPath = Str(kUninstallKey) + "\\" + group;
    Str command = Str("\"") + uninstaller + "\" " + installDir;
    Str quietCommand = Str("\"") + uninstaller + "\" /S " + installDir;
    Str icon = installDir + exe;
    const char *display = req.displayName ? req.displayName : "";
    const char *publisher = req.publisher ? req.publisher : "";
    int64_t bytes = FileSize(logPath) + FileSize(uninstaller);
    for (_PAKENTRY *e = req.archive->first; e; e = e->next)
        bytes += e->size;
    DWORD kib = (DWORD)((bytes + 1023) / 1024);
    if (!Attempt(ui, &failure, [&](Str *w) {
            ScopedHKEY key;
            DWORD disposition = 0;
            LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, key.out(), &disposition);
            auto text = [&](const char *name, const char *value) {
                if (rc == ERROR_SUCCESS)
                    rc = RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                        (DWORD)strlen(value) + 1);
            };
            auto dword = [&](const char *name, DWORD value) {
                if (rc == ERROR_SUCCESS)
                    rc = RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                                        sizeof value);
            };
            text("DisplayName", display);
            text("UninstallString", command.c_str());
            text("QuietUninstallString", quietCommand.c_str());
            text("InstallLocation", installDir.c_str());
            if (publisher[0])
                text("Publisher", publisher);
            else if (rc == ERROR_SUCCESS)
                RegDeleteValueA(key.get(), "Publisher");  // left by an earlier installation; may be absent
            text("DisplayIcon", icon.c_str());
            dword("EstimatedSize", kib);
            dword("NoModify", 1);
            dword("NoRepair", 1);
            if (rc == ERROR_SUCCESS)
                return true;
            if (key.get() && disposition == REG_CREATED_NEW_KEY) {
                key.Close();
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str());
            }
            *w = Str::format("Cannot write the uninstall entry HKEY_LOCAL_MACHINE\\%s\r\n%s", keyPath.c_str(),
                             SystemReason((DWORD)rc).c_str());
            return false;
        })) {
        RemoveShortcuts(written, groupFolder, !folderExisted);
        return InstallFailed(ui, EXIT_RUN_FAILED, failure, true);
    }
    ui.Log(Str::format("Registered the uninstall entry HKEY_LOCAL_MACHINE\\%s", keyPath.c_str()).c_str());

    ui.Log("Installation completed.");
    return Result(EXIT_OK, 1,
                  Str::format("Installation completed.\r\n\r\nA folder %s\\%s\\\r\nhas been created.\r\n\r\n"
                              "Start from Start menu\\Programs\\%s",
                              programs.c_str(), group, group));
}

namespace {

// Deletes the file path; a file that is already gone counts as deleted. A file that another program holds
// open for a moment (Explorer reading a shortcut it shows, a virus scanner) is tried again for up to a second
// before the user is asked. Returns true; false with a message naming the path and the reason in *why.
bool DeleteInstalledFile(const Str &path, Str *why)
{
    DWORD err = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 10; attempt++) {
        if (DeleteFileA(path.c_str()))
            return true;
        err = GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION)
            break;
        Sleep(100);
    }
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
        return true;
    *why = Str::format("Cannot delete the file %s\r\n%s", path.c_str(), SystemReason(err).c_str());
    return false;
}

// Removes the folders that path's deletion left empty, from its own folder upwards, up to but not including
// base (absolute); stops at the first folder that cannot be removed, since it still holds something.
void RemoveEmptyFolders(const Str &path, const Str &base, RunUi &ui)
{
    Str dir;
    if (!FullPath(path.c_str(), &dir))
        return;
    size_t baseLen = base.size();
    while (baseLen > 0 && base[baseLen - 1] == '\\')
        baseLen--;
    for (;;) {
        const char *s = dir.c_str();
        const char *slash = strrchr(s, '\\');
        if (!slash)
            return;
        dir.truncate((size_t)(slash - s));
        if (dir.size() <= baseLen || _strnicmp(dir.c_str(), base.c_str(), baseLen) != 0 || dir[baseLen] != '\\')
            return;
        if (!RemoveDirectoryA(dir.c_str()))
            return;
        ui.Log(Str::format("Removed %s", dir.c_str()).c_str());
    }
}

}  // namespace

RunResult UninstallRun(const char *uninstallPath, RunUi &ui)
{
    errno = 0;
    ScopedFile logFile(fopen(UNINSTLOG_FILE_NAME, "rb"));
    if (!logFile.get()) {
        Str why = Str::format("Nothing was uninstalled: the uninstall log %s cannot be opened\r\n%s",
                              UNINSTLOG_FILE_NAME, ErrnoReason(errno).c_str());
        ui.Log(why.c_str());
        return Result(EXIT_RUN_FAILED, 0, why);
    }
    FileLogSource source(logFile.get());
    Str exe, group;
    uninstlog_read_header(source, &exe, &group);
    bool groupOk = uninstlog_group_is_safe(group.c_str()) != 0;
    if (!groupOk)
        ui.Log(Str::format("The group name \"%s\" is not usable: the uninstall entry and the Start-menu folder "
                           "are left alone.", group.c_str()).c_str());

    int failures = 0;
    Str failure, first;
    // Records a step the user gave up on; the run goes on with the next step.
    auto note = [&]() {
        if (failures++ == 0)
            first = failure;
    };

    // The uninstall entry.
    if (groupOk && !Attempt(ui, &failure, [&](Str *w) {
            ScopedHKEY key;
            LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, key.out());
            if (rc == ERROR_SUCCESS)
                rc = RegDeleteKeyA(key.get(), group.c_str());
            if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
                ui.Log(Str::format("Deleted the uninstall entry HKEY_LOCAL_MACHINE\\%s\\%s", kUninstallKey,
                                   group.c_str()).c_str());
                return true;
            }
            *w = Str::format("Cannot delete the uninstall entry HKEY_LOCAL_MACHINE\\%s\\%s\r\n%s", kUninstallKey,
                             group.c_str(), SystemReason((DWORD)rc).c_str());
            return false;
        }))
        note();

    // Every logged file below the installation directory, and the folders it leaves empty.
    Str dir = WithTrailingBackslash(uninstallPath);
    Str base;
    if (!FullPath(dir.c_str(), &base))
        base = dir;
    Str name;
    while (uninstlog_read_field(source, &name)) {
        Str path = dir + name;
        ui.ShowCurrentFile(path.c_str());
        if (!uninstlog_name_is_safe(name.c_str())) {
            ui.Log(Str::format("Skipped %s: the name leads outside the installation folder.", name.c_str()).c_str());
            continue;
        }
        if (!Attempt(ui, &failure, [&](Str *w) { return DeleteInstalledFile(path, w); })) {
            note();
            continue;
        }
        ui.Log(Str::format("Deleted %s", path.c_str()).c_str());
        RemoveEmptyFolders(path, base, ui);
    }
    logFile.Close();
    // The log stays while a logged file stays, so that the uninstaller can be run again.
    if (failures == 0 &&
        !Attempt(ui, &failure, [&](Str *w) { return DeleteInstalledFile(Str(UNINSTLOG_FILE_NAME), w); }))
        note();
    else if (failures == 0)
        ui.Log(Str::format("Deleted the uninstall log %s", UNINSTLOG_FILE_NAME).c_str());

    // The two shortcuts and the Start-menu folder, when it is empty then.
    Str programs;
    if (groupOk) {
        if (Attempt(ui, &failure, [&](Str *w) { return ReadProgramsFolder(&programs, w); })) {
            Str groupFolder = programs + "\\" + group;
            Str links[2] = {groupFolder + "\\" + group + ".lnk", groupFolder + "\\Uninstall.lnk"};
            for (const Str &link : links) {
                if (Attempt(ui, &failure, [&](Str *w) { return DeleteInstalledFile(link, w); }))
                    ui.Log(Str::format("Deleted the shortcut %s", link.c_str()).c_str());
                else
                    note();
            }
            if (RemoveDirectoryA(groupFolder.c_str()))
                ui.Log(Str::format("Removed %s", groupFolder.c_str()).c_str());
        } else {
            note();
        }
    }

    if (failures) {
        Str message = Str("Uninstall could not remove everything.\r\n\r\n") + first;
        if (failures > 1)
            message += Str::format("\r\n(and %d more)", failures - 1);
        ui.Log("Uninstall failed.");
        return Result(EXIT_RUN_FAILED, 1, message);
    }
    ui.Log("Uninstall has been completed.");
    return Result(EXIT_OK, 1, "Uninstall has been completed.");
}
