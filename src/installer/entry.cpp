// entry.cpp -- the stub's entry point. Before the C runtime starts (and with it any code of ours that could load a
// DLL), DLL loading is limited to the system folder, so that no DLL lying beside the installer is ever loaded
// (system_dll.h). Then the C runtime's own GUI entry runs as usual and calls WinMain.

#include "system_dll.h"

extern "C" int WinMainCRTStartup(void);

// The image's entry point (linked with -e). Does not return: the runtime ends the process.
extern "C" int StubEntry(void)
{
    RestrictDllSearch();
    return WinMainCRTStartup();
}
