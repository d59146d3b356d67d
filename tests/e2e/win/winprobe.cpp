// winprobe.cpp -- what another Windows program can do to files the installer uses, for the end-to-end tests.
//
//   winprobe open PATH          opens PATH for writing (sharing everything, file must exist)
//   winprobe rename FROM TO     renames FROM to TO, replacing TO
//   winprobe delete PATH        deletes PATH
//   winprobe hold PATH READY STOP
//                               opens (creating when missing) PATH for reading and writing, sharing reads only,
//                               writes the file READY, and keeps PATH open until the file STOP exists
//   winprobe load NAME [protect]
//                               loads the DLL NAME by its bare name; with "protect" the DLL search is first
//                               limited to the system folder (SetDefaultDllDirectories)
//
// Prints "ok" or "error N" (the Win32 error) and exits with that error (0 on success); 64 on bad usage.
#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

int Report(BOOL ok)
{
    DWORD err = ok ? 0 : GetLastError();
    if (ok)
        printf("ok\n");
    else
        printf("error %lu\n", (unsigned long)err);
    fflush(stdout);
    return (int)err;
}

bool Exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "open") == 0) {
        HANDLE h = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        int rc = Report(h != INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        return rc;
    }
    if (argc >= 4 && strcmp(argv[1], "rename") == 0)
        return Report(MoveFileExA(argv[2], argv[3], MOVEFILE_REPLACE_EXISTING));
    if (argc >= 3 && strcmp(argv[1], "delete") == 0)
        return Report(DeleteFileA(argv[2]));
    if (argc >= 5 && strcmp(argv[1], "hold") == 0) {
        HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return Report(FALSE);
        HANDLE ready = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready != INVALID_HANDLE_VALUE)
            CloseHandle(ready);
        for (int i = 0; i < 6000 && !Exists(argv[4]); i++)  // at most ten minutes
            Sleep(100);
        CloseHandle(h);
        return Report(TRUE);
    }
    if (argc >= 3 && strcmp(argv[1], "load") == 0) {
        if (argc >= 4 && strcmp(argv[3], "protect") == 0) {
            typedef BOOL(WINAPI * SetDirs)(DWORD);
            SetDirs set = (SetDirs)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
            if (!set || !set(LOAD_LIBRARY_SEARCH_SYSTEM32))
                return Report(FALSE);
        }
        return Report(LoadLibraryA(argv[2]) != nullptr);
    }
    fprintf(stderr, "usage: winprobe open|rename|delete|hold|load ...\n");
    return 64;
}
