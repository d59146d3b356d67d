// system_dll.cpp -- loading DLLs from the system folder only (see system_dll.h).

#include "system_dll.h"

#include <string.h>

namespace {

typedef BOOL(WINAPI *SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI *SetDllDirectoryAFn)(LPCSTR);

// Looks up an export of kernel32 (loaded in every process); null when this Windows lacks it.
template <class Fn>
Fn Kernel32Export(const char *name)
{
    return DllExport<Fn>(GetModuleHandleA("kernel32.dll"), name);
}

// True when LoadLibraryExA understands the LOAD_LIBRARY_SEARCH_* flags (Windows 8, or 7 with KB2533623: the
// same update brought SetDefaultDllDirectories).
bool HasSearchFlags()
{
    return Kernel32Export<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories") != nullptr;
}

}  // namespace

bool RestrictDllSearch()
{
    SetDefaultDllDirectoriesFn setDefault =
        Kernel32Export<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories");
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        return true;
    SetDllDirectoryAFn setDir = Kernel32Export<SetDllDirectoryAFn>("SetDllDirectoryA");
    if (setDir)
        setDir("");
    return false;
}

HMODULE LoadSystemDll(const char *name)
{
    if (HasSearchFlags())
        return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    size_t len = strlen(name);
    if (n == 0 || n + 1 + len >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return nullptr;
    }
    path[n] = '\\';
    memcpy(path + n + 1, name, len + 1);
    return LoadLibraryA(path);
}
