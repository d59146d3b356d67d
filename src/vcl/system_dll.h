// system_dll.h -- loading DLLs from the system folder only.
//
// An installer runs from a Downloads folder, often elevated, beside files that anyone may have put there. Windows
// looks for a DLL that is not a KnownDLL in the program's own folder first, so a "version.dll" dropped beside
// the installer would run with its rights. The stub therefore imports only KnownDLLs (which the loader takes
// from the system folder whatever the search order), limits the search to the system folder before anything
// else runs, and loads every other DLL it needs through LoadSystemDll.
#ifndef VCL_SYSTEM_DLL_H
#define VCL_SYSTEM_DLL_H

#include <windows.h>

// Limits DLL loading in this process to the system folder: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)
// where Windows has it; otherwise SetDllDirectoryA("") (removes the working directory from the search; the
// program's folder stays, so LoadSystemDll loads by full path there). Returns true when the first was in force.
bool RestrictDllSearch();

// Loads the DLL name (a bare file name such as "comctl32.dll") from the system folder only: with the search flags
// of LoadLibraryExA where Windows has them (a side-by-side assembly that the program's manifest names still takes
// precedence, as for any load), otherwise by its full path in the system folder. Returns the module, or null
// with the system's error set when it cannot be loaded.
HMODULE LoadSystemDll(const char *name);

// Returns the export name of module as a function pointer of type Fn; null when module is null or lacks it.
template <class Fn>
Fn DllExport(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

#endif
