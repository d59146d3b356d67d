// runs_fixture.cpp -- packages, installer files, scratch folders and readers for the tests of the runs.

#include "runs_fixture.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <stdio.h>
#include <zlib.h>

#include "pak_format.h"

namespace fixture {

namespace {

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The pattern of a filled entry: position-dependent bytes, so a misplaced block shows.
char PatternByte(int64_t i)
{
    // Mixes the index with its 512-byte block number, so a block written at the wrong offset gives
    // different bytes; for example, i = 513 gives (3591 + 1) & 0xff = 8.
    return (char)((i * 7 + (i >> 9)) & 0xff);
}

}  // namespace

// Returns data as it is for an ordinary entry (fill < 0), or builds fill bytes of the same pattern
// WritePackage streams, indexed from zero, so the two agree byte for byte; fill = 0 gives an empty
// string.
std::string EntryData(const Entry &e)
{
    if (e.fill < 0)
        return e.data;
    std::string s((size_t)e.fill, 0);
    for (int64_t i = 0; i < e.fill; i++)
        s[(size_t)i] = PatternByte(i);
    return s;
}

bool WritePackage(const std::string &path, const std::vector<Entry> &entries)
{
    // Level 1 keeps the gzip step fast for large filled entries; a path that cannot be opened
    // returns false before anything is written.
    gzFile gz = gzopen(path.c_str(), "wb1");
    if (!gz)
        return false;
    unsigned char header[PAK_ARCHIVE_HEADER_SIZE];
    pak_make_archive_header(header, "package.pak", (int32_t)entries.size());
    bool ok = gzwrite(gz, header, sizeof header) == (int)sizeof header;
    // Tracks the uncompressed position in the stream, so each entry header can record where its
    // data begins: right after the header itself.
    int64_t offset = PAK_ARCHIVE_HEADER_SIZE;
    // One 1 MiB buffer is reused for every filled entry, so a large fill never needs its whole
    // size in memory.
    std::string chunk(1 << 20, 0);
    for (const Entry &e : entries) {
        int64_t size = e.fill >= 0 ? e.fill : (int64_t)e.data.size();
        unsigned char eh[PAK_ENTRY_HEADER_SIZE];
        pak_make_entry_header(eh, e.name.c_str(), (int32_t)size, (int32_t)(offset + PAK_ENTRY_HEADER_SIZE));
        ok = ok && gzwrite(gz, eh, sizeof eh) == (int)sizeof eh;
        if (e.fill < 0) {
            // An empty data string writes no bytes, since a zero-length gzwrite would return 0 and
            // count as a failure.
            ok = ok && (e.data.empty() || gzwrite(gz, e.data.data(), (unsigned)e.data.size()) == (int)e.data.size());
        } else {
            for (int64_t done = 0; ok && done < size;) {
                int64_t n = size - done < (int64_t)chunk.size() ? size - done : (int64_t)chunk.size();
                for (int64_t i = 0; i < n; i++)
                    chunk[(size_t)i] = PatternByte(done + i);
                ok = gzwrite(gz, chunk.data(), (unsigned)n) == (int)n;
                done += n;
            }
        }
        offset += PAK_ENTRY_HEADER_SIZE + size;
    }
    // gzclose is evaluated first, so the file is closed even when an earlier write failed.
    return gzclose(gz) == Z_OK && ok;
}

std::string FakeImage(size_t n)
{
    // The result is n + 2 bytes; every fifth pattern byte is zero, so consumers must not treat the
    // image as a C string.
    std::string s = "MZ";
    for (size_t i = 0; i < n; i++)
        s += (char)(i % 5 == 0 ? 0 : (i * 13) & 0xff);
    return s;
}

std::string ReadFileBytes(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

bool WriteInstaller(const std::string &path, const std::string &image, const std::string &packagePath)
{
    // A package that cannot be read gives an empty payload, and the trailer then records a length
    // of 0.
    std::string payload = ReadFileBytes(packagePath);
    unsigned char trailer[PAK_TRAILER_SIZE];
    pak_put_u32(trailer, (uint32_t)payload.size());
    return WriteFileBytes(path, image + payload + std::string((const char *)trailer, sizeof trailer));
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDir(const std::string &path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveTree(const std::string &path)
{
    std::string dir = path;
    // Trailing backslashes are stripped so both the "\\*" search pattern and RemoveDirectoryA get
    // a plain folder name; an empty result returns early rather than searching "\\*" at the root.
    while (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    if (dir.empty())
        return;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = dir + "\\" + name;
            // Clears read-only and similar attributes first, because DeleteFileA and
            // RemoveDirectoryA fail on read-only items.
            SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // Every failure is ignored: the folder is removed only if all its contents went, and otherwise
    // it stays.
    RemoveDirectoryA(dir.c_str());
}

std::string ProgramsFolder()
{
    char buf[1024] = {0};
    // One byte less than the buffer is offered, so the zero-filled last byte always terminates the
    // string even if the stored value was not terminated.
    DWORD size = sizeof buf - 1;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return "";
    // If the value is missing, buf stays empty, so the result is "" just as when the key cannot be
    // opened.
    RegQueryValueExA(key, "Programs", nullptr, nullptr, (BYTE *)buf, &size);
    RegCloseKey(key);
    return buf;
}

bool UninstallValue(const std::string &group, const char *name, std::string *value)
{
    HKEY key;
    std::string path = std::string(kUninstallKey) + "\\" + group;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    char buf[2048] = {0};
    DWORD size = sizeof buf - 1, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)buf, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // The stored byte count includes the terminating zero.
    *value = std::string(buf, size ? size - 1 : 0);
    return size >= 1 && buf[size - 1] == 0;
}

bool UninstallDword(const std::string &group, const char *name, DWORD *value)
{
    HKEY key;
    std::string path = std::string(kUninstallKey) + "\\" + group;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = sizeof *value, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, (BYTE *)value, &size);
    RegCloseKey(key);
    // All three checks must hold: a value of another type or width returns false, even though
    // RegQueryValueExA may already have written into *value.
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof *value;
}

bool UninstallKeyExists(const std::string &group)
{
    HKEY key;
    std::string path = std::string(kUninstallKey) + "\\" + group;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void DeleteUninstallKey(const std::string &group)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        // RegDeleteKeyA removes only a key without subkeys, and any failure, including a missing
        // key, is ignored.
        RegDeleteKeyA(key, group.c_str());
        RegCloseKey(key);
    }
}

bool ReadLink(const std::string &path, Link *link)
{
    // COM is initialised and uninitialised around each call, so the function can be used from any
    // thread without setup by the caller.
    CoInitialize(nullptr);
    bool ok = false;
    IShellLinkA *sl = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void **)&sl))) {
        IPersistFile *pf = nullptr;
        if (SUCCEEDED(sl->QueryInterface(IID_IPersistFile, (void **)&pf))) {
            std::wstring wide(path.size() + 1, 0);
            // The ANSI path is converted with the system code page, because IPersistFile::Load
            // takes only a wide path.
            MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], (int)wide.size());
            if (SUCCEEDED(pf->Load(wide.c_str(), STGM_READ))) {
                char buf[2048];
                // Each buffer is cleared before each getter, so a getter that fails leaves an
                // empty field rather than the previous one's text.
                buf[0] = 0;
                // SLGP_RAWPATH returns the target as stored, without expanding environment
                // variables.
                sl->GetPath(buf, sizeof buf, nullptr, SLGP_RAWPATH);
                link->target = buf;
                buf[0] = 0;
                sl->GetArguments(buf, sizeof buf);
                link->arguments = buf;
                buf[0] = 0;
                sl->GetWorkingDirectory(buf, sizeof buf);
                link->workDir = buf;
                // Success means only that the shortcut loaded; the three getters' own results are
                // not checked.
                ok = true;
            }
            pf->Release();
        }
        sl->Release();
    }
    CoUninitialize();
    return ok;
}

Scratch::Scratch(const char *test)
{
    char temp[MAX_PATH + 1] = {0};
    GetTempPathA(sizeof temp, temp);
    char cwd[MAX_PATH + 1] = {0};
    GetCurrentDirectoryA(sizeof cwd, cwd);
    cwd_ = cwd;
    std::string pid = std::to_string(GetCurrentProcessId());
    // The process id and test name keep folders and groups distinct across concurrent test
    // processes and across tests in one process; RemoveTree then clears anything left by an
    // earlier run of the same name.
    dir_ = std::string(temp) + "runs test " + pid + " " + test + "\\";
    group_ = std::string("Runs Test ") + pid + " " + test;
    RemoveTree(dir_);
    CreateDirectoryA(dir_.c_str(), nullptr);
}

Scratch::~Scratch()
{
    // The working directory is restored first, because a folder that is some process's current
    // directory cannot be removed.
    SetCurrentDirectoryA(cwd_.c_str());
    RemoveTree(dir_);
    DeleteUninstallKey(group_);
    // The group's Start-menu folder is removed after its registry entry, whatever state the run
    // left.
    RemoveTree(GroupFolder());
}

Installer::Installer(const std::string &folder, const std::vector<Entry> &entries, const std::string &group_,
                     const std::string &exe_)
    : exe(exe_), group(group_), display("My Title")
{
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string package = folder + "package.pak";
    imagePath_ = folder + "install.exe";
    image_ = FakeImage(3000);
    // archive_ stays null when either file cannot be written, which is what the tests'
    // ASSERT_TRUE(inst.archive()) checks; the archive is opened from the package file, not from
    // the installer.
    if (WritePackage(package, entries) && WriteInstaller(imagePath_, image_, package))
        archive_ = pak_open(package.c_str());
}

Installer::~Installer()
{
    pak_close(archive_);
}

InstallRequest Installer::request(const std::string &installPath)
{
    // The request holds only c_str pointers, so the path is kept in a member; a later request()
    // call replaces it, and any earlier request's installPath then points at the new text.
    installPath_ = installPath;
    InstallRequest r;
    r.installPath = installPath_.c_str();
    r.archive = archive_;
    r.exeName = exe.c_str();
    r.groupName = group.c_str();
    r.displayName = display.c_str();
    r.publisher = "Publisher";
    r.imagePath = imagePath_.c_str();
    return r;
}

}  // namespace fixture
