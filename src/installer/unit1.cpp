// unit1.cpp -- the backdrop window, start-up and shut-down (see unit1.h).

#include "unit1.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include "Unit3.h"
#include "Unit4.h"
#include "pak_image.h"
#include "scoped_win.h"
#include "shell_paths.h"
#include "unit2.h"

TForm1 *Form1 = nullptr;

int UninstallMode = 0;
Str CommandLinePath;
_PAKFILE *PakArchive = nullptr;
PackageDescriptor Descriptor;
int ProgramExitCode = EXIT_OK;

namespace {

void ExitProcessNow(int code) { exit(code); }

const StartupHooks kDefaultHooks = {&ExitProcessNow, &MessageBoxA, &WinExec};

const char kShellFoldersPath[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCurrentVersionPath[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kErrorCaption[] = "Installer error";

ScopedHKEY ShellFoldersKey;    // opened by FormShow, kept open for the whole run
ScopedHKEY CurrentVersionKey;  // opened by FormShow for "ProgramFilesDir"

// COM for the shell link object of the installation run, from FormShow to the end of the process.
struct ComHolder {
    ScopedCoInit *com = nullptr;
    ~ComHolder() { Reset(); }
    void Init()
    {
        if (!com)
            com = new ScopedCoInit;
    }
    void Reset()
    {
        delete com;
        com = nullptr;
    }
} Com;
ScopedHandle ImageHold;         // "install.exe", the running image, held by start-up to the end of the process
bool WrotePak = false;          // start-up wrote "install.pak"

// Reads the string value name of key into *out; returns false when it is missing or not a string.
bool ReadRegString(HKEY key, const char *name, Str *out)
{
    if (!key)
        return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    char *buf = (char *)calloc((size_t)size + 1, 1);
    if (!buf)
        return false;
    bool ok = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)buf, &size) == ERROR_SUCCESS;
    if (ok)
        *out = buf;  // stops at the stored terminator, or at the zero calloc put behind the data
    free(buf);
    return ok;
}

// Opens (creating when missing) a registry key with full access; returns null when it cannot.
HKEY CreateKeyAllAccess(HKEY root, const char *path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Serves the descriptor member line by line; a read never runs past the member's end into the next entry.
class PakMemberSource : public DescriptorSource {
public:
    PakMemberSource(_PAKFILE *archive, _PAKENTRY *handle) : archive_(archive), handle_(handle) {}
    bool AtEnd() override { return pak_feof(archive_, handle_) != 0; }
    int ReadLine(char *buffer, int capacity) override
    {
        long long left = (long long)handle_->size - handle_->position;
        buffer[0] = 0;
        if (left <= 0)
            return 0;
        if ((long long)capacity > left + 1)
            capacity = (int)(left + 1);
        return pak_fgets(archive_, handle_, buffer, capacity);
    }

private:
    _PAKFILE *archive_;
    _PAKENTRY *handle_;
};

// Copies the payload (layout from the open image) into a new "install.pak" and keeps that file open: no other
// program may write, rename or delete it while the installer runs (write and delete sharing are denied), and the
// package is read back through the same handle, so no file prepared or swapped in beside the installer can feed
// it other content. A file or link already bearing the name is deleted first, never written through (a hard or
// symbolic link would carry the write to its target). Returns a descriptor of the file positioned at its start,
// which pak_dopen takes over; or -1 when the file cannot be made whole, after removing what was written.
int WritePakFile(FILE *image, const PakImageLayout &layout)
{
    DeleteFileA("install.pak");
    ScopedHandle out(CreateFileA("install.pak", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!out.valid())
        return -1;
    bool ok = _fseeki64(image, layout.payloadOffset, SEEK_SET) == 0;
    const size_t chunk = 64 * 1024;
    ScopedBuffer<char> buf(chunk);
    ok = ok && buf.get();
    int64_t left = layout.payloadLength;
    while (ok && left > 0) {
        DWORD want = left > (int64_t)chunk ? (DWORD)chunk : (DWORD)left;
        DWORD written = 0;
        ok = fread(buf.get(), 1, want, image) == want && WriteFile(out.get(), buf.get(), want, &written, nullptr) &&
             written == want;
        left -= (int64_t)want;
    }
    ok = ok && SetFilePointer(out.get(), 0, nullptr, FILE_BEGIN) == 0;
    int fd = ok ? _open_osfhandle((intptr_t)out.get(), _O_RDONLY | _O_BINARY) : -1;
    if (fd < 0) {
        out.Close();
        DeleteFileA("install.pak");
        return -1;
    }
    out.Release();  // the descriptor owns the handle now
    return fd;
}

// Opens the payload in place: a descriptor of "install.exe" positioned at the payload's start. Returns the
// archive, or null when the file cannot be opened again.
_PAKFILE *OpenPayloadInPlace(const PakImageLayout &layout)
{
    int fd = _open("install.exe", _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return nullptr;
    if (_lseeki64(fd, layout.payloadOffset, SEEK_SET) != layout.payloadOffset) {
        _close(fd);
        return nullptr;
    }
    return pak_dopen(fd, "install.exe");
}

// Returns the full path of the running image in *out; false when it cannot be read whole.
bool ImagePath(HINSTANCE instance, Str *out)
{
    for (DWORD size = MAX_PATH + 1; size <= 32768; size *= 2) {
        char *buf = (char *)malloc(size);
        if (!buf)
            return false;
        DWORD n = GetModuleFileNameA(instance, buf, size);
        bool whole = n > 0 && n < size;
        if (whole)
            *out = Str(buf, n);
        free(buf);
        if (whole)
            return true;
        if (n == 0)
            return false;
    }
    return false;
}

Str WorkingDirectory()
{
    char buf[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? Str(buf) : Str(".");
}

// Returns true when the open file h and the file at path are one file (the same volume and file index).
bool IsSameFile(HANDLE h, const char *path)
{
    ScopedHandle other(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!other.valid() || !GetFileInformationByHandle(h, &a) || !GetFileInformationByHandle(other.get(), &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Opens "install.exe" in the working directory, sharing reads only, and holds it for the rest of the process:
// while the installer reads its payload from that file by name, no other program can write, rename, replace or
// delete it. The file must be the running image (imagePath) itself, not another file that bears the name beside
// it. Returns EXIT_OK (also when there is no "install.exe": the read that follows says so), or EXIT_DAMAGED with
// the reason in *why.
int HoldImage(const Str &imagePath, Str *why)
{
    ScopedHandle h(CreateFileA("install.exe", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND)
            return EXIT_OK;
        *why = Str::format("The installer cannot hold its own file \"install.exe\" in %s (error %lu): another "
                           "program has it open for writing. Close that program and start the installer again.",
                           WorkingDirectory().c_str(), (unsigned long)err);
        return EXIT_DAMAGED;
    }
    if (!IsSameFile(h.get(), imagePath.c_str())) {
        *why = Str::format("The file \"install.exe\" in %s is not the running installer %s. Start install.exe "
                           "itself.", WorkingDirectory().c_str(), imagePath.c_str());
        return EXIT_DAMAGED;
    }
    ImageHold.Reset(h.Release());
    return EXIT_OK;
}

// Makes one of the three title labels: Tahoma, 48-pixel characters, painted without background.
TLabel *TitleLabel(TForm1 *form, int at, TColor color)
{
    TLabel *l = new TLabel(form);
    l->SetBounds(at, at, 0, 0);
    l->ParentFont = false;
    l->Font.Name = "Tahoma";
    l->Font.Height = -48;
    l->Font.Charset = ANSI_CHARSET;
    l->Font.Color = color;
    l->Transparent = true;
    l->SetCaption("Application Name");
    return l;
}

}  // namespace

StartupHooks Hooks = kDefaultHooks;

void EndProgram(int code)
{
    Hooks.endProgram(code);
}

void FailStartup(const char *message)
{
    HWND owner = Form3 && Form3->Showing() ? Form3->Handle() : nullptr;
    Hooks.messageBox(owner, message, kErrorCaption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | (owner ? 0 : MB_TOPMOST));
    ClosePackage();
    ProgramExitCode = EXIT_DAMAGED;
    EndProgram(EXIT_DAMAGED);
}

bool ReadProgramsFolder(Str *out)
{
    return ReadRegString(ShellFoldersKey.get(), "Programs", out);
}

void CreateInstallerForms(TApplication &app)
{
    app.CreateForm(Form2);
    app.CreateForm(Form1);
    app.CreateForm(Form3);
    app.CreateForm(Form4);
}

void ResetStartupState()
{
    UninstallMode = 0;
    CommandLinePath.clear();
    if (PakArchive)
        pak_close(PakArchive);
    PakArchive = nullptr;
    Descriptor = PackageDescriptor();
    ProgramExitCode = EXIT_OK;
    ShellFoldersKey.Close();
    CurrentVersionKey.Close();
    Com.Reset();
    WrotePak = false;
    ImageHold.Close();
    Hooks = kDefaultHooks;
    Form1 = nullptr;
    Form2 = nullptr;
    Form3 = nullptr;
    Form4 = nullptr;
}

int EnterImageDirectory(HINSTANCE instance, Str *why)
{
    Str path;
    if (!ImagePath(instance, &path)) {
        *why = "The installer cannot find out where its own file lies.";
        return EXIT_DAMAGED;
    }
    Str image = path;
    size_t cut = path.size();
    while (cut > 0 && path[cut - 1] != '\\')
        cut--;
    path.truncate(cut);  // the backslash stays
    if (path.size() >= MAX_PATH) {
        *why = Str::format("The installer's folder path is too long (%u characters; Windows allows %d here): %s. "
                           "Move the installer to a folder with a shorter path.",
                           (unsigned)path.size(), MAX_PATH - 1, path.c_str());
        return EXIT_DAMAGED;
    }
    if (!SetCurrentDirectoryA(path.c_str())) {
        *why = Str::format("The installer cannot use its folder %s (error %lu).", path.c_str(),
                           (unsigned long)GetLastError());
        return EXIT_DAMAGED;
    }
    return HoldImage(image, why);
}

int ReadInstallerImage(PakImageLayout *layout, Str *why)
{
    errno = 0;
    ScopedFile image(fopen("install.exe", "rb"));
    if (!image.get()) {
        *why = Str::format("The installer cannot open its own file \"install.exe\" in %s: %s. "
                           "The installer must be named install.exe.",
                           WorkingDirectory().c_str(), strerror(errno));
        return EXIT_DAMAGED;
    }
    const char *detail = "";
    if (pak_image_layout(image.get(), layout, &detail) != 0) {
        *why = Str::format("The installer file \"install.exe\" is damaged: %s.", detail);
        return EXIT_DAMAGED;
    }
    return EXIT_OK;
}

int OpenPackage(const PakImageLayout &layout, Str *why)
{
    int pakFd = -1;
    {
        ScopedFile image(fopen("install.exe", "rb"));
        if (image.get())
            pakFd = WritePakFile(image.get(), layout);
    }
    WrotePak = pakFd >= 0;
    PakArchive = WrotePak ? pak_dopen(pakFd, "install.pak") : OpenPayloadInPlace(layout);
    const char *detail = "";
    if (!PakArchive || !PakArchive->stream) {
        *why = "The installer's package cannot be read.";
        ClosePackage();
        return EXIT_DAMAGED;
    }
    if (pak_error(PakArchive, &detail) != PAK_OK) {
        *why = Str::format("The installer's package is damaged or unsafe: %s.", detail);
        ClosePackage();
        return EXIT_DAMAGED;
    }
    _PAKENTRY *member = pak_fopen(PakArchive, "install.dat", "rb");
    if (!member || member->loose) {
        pak_fclose(member);
        *why = "The installer's package holds no descriptor \"install.dat\".";
        ClosePackage();
        return EXIT_DAMAGED;
    }
    PakMemberSource source(PakArchive, member);
    bool ok = ReadDescriptor(source, &Descriptor, why);
    pak_fclose(member);
    if (!ok) {
        ClosePackage();
        return EXIT_DAMAGED;
    }
    return EXIT_OK;
}

void ClosePackage()
{
    if (PakArchive) {
        pak_close(PakArchive);
        PakArchive = nullptr;
    }
    if (WrotePak) {
        DeleteFileA("install.pak");
        WrotePak = false;
    }
}

InstallRequest PackageInstallRequest(const char *installPath, const char *displayName)
{
    InstallRequest request;
    request.installPath = installPath;
    request.archive = PakArchive;
    request.exeName = Descriptor.ExeName.c_str();
    request.groupName = Descriptor.GroupName.c_str();
    request.displayName = displayName;
    request.publisher = Descriptor.Publisher.c_str();
    request.imagePath = "install.exe";
    return request;
}

Str DefaultInstallPath()
{
    *ShellFoldersKey.out() = CreateKeyAllAccess(HKEY_CURRENT_USER, kShellFoldersPath);
    *CurrentVersionKey.out() = CreateKeyAllAccess(HKEY_LOCAL_MACHINE, kCurrentVersionPath);
    if (!CurrentVersionKey.get()) {
        // Without administrator rights full access is refused; reading the value needs no more than read access.
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionPath, 0, KEY_READ, &key) == ERROR_SUCCESS)
            *CurrentVersionKey.out() = key;
    }
    Str programFiles;
    ReadRegString(CurrentVersionKey.get(), "ProgramFilesDir", &programFiles);
    return DefaultDestination(programFiles.c_str(), Descriptor.GroupName.c_str());
}

TForm1::TForm1(TComponent *owner) : TForm(owner)
{
    BorderStyle = bsNone;
    WindowState = wsMaximized;
    SetCaption("Pelvanor");
    SetClientSize(1080, 723);
    OnShow = VCL_NOTIFY(TForm1, FormShow);
    OnClose = VCL_CLOSE(TForm1, FormClose);

    // Painted in creation order: the dark one at the bottom, the white edge, the silver face on top.
    AppName1 = TitleLabel(this, 16, clWindowText);
    AppName3 = TitleLabel(this, 14, clWhite);
    AppName2 = TitleLabel(this, 15, clSilver);

    AppInfo = new TLabel(this);
    AppInfo->SetBounds(16, 80, 0, 0);
    AppInfo->SetCaption("");

    Loaded();
}

void TForm1::SetTitleLabels(const char *text)
{
    AppName1->SetCaption(text);
    AppName2->SetCaption(text);
    AppName3->SetCaption(text);
}

void TForm1::FormShow(TObject *)
{
    Com.Init();

    PakImageLayout layout;
    Str why;
    if (ReadInstallerImage(&layout, &why) != EXIT_OK) {
        FailStartup(why.c_str());
        return;
    }

    Form3->Show();
    Form3->Button1->SetEnabled(true);

    if (layout.payloadLength == 0) {
        Form3->Button3->SetEnabled(false);
        Form3->InstallPath->SetEnabled(false);
        Form3->Button1->SetCaption("Uninstall");
        SetTitleLabels("Uninstall software");
        UninstallMode = 1;
    } else {
        if (OpenPackage(layout, &why) != EXIT_OK) {
            FailStartup(why.c_str());
            return;
        }
        SetTitleLabels(Descriptor.AppTitle.c_str());
        Form3->SetCaption(Descriptor.TitleCaption().c_str());
        AppInfo->SetCaption(Descriptor.InfoText.c_str());
    }

    Form3->InstallPath->SetText(DefaultInstallPath().c_str());
    if (!CommandLinePath.empty())
        Form3->InstallPath->SetText(CommandLinePath.c_str());
}

void TForm1::FormClose(TObject *, TCloseAction &)
{
    if (PakArchive) {
        pak_close(PakArchive);
        PakArchive = nullptr;
    }
    DeleteFileA("install.pak");
    EndProgram(ProgramExitCode);
}
