// entry.cpp -- the stub's entry point, in place of the C runtime's start-up code (the image is linked with
// -nostartfiles). First, before any code of ours could load a DLL, DLL loading is limited to the system folder,
// so that no DLL lying beside the installer is ever loaded (system_dll.h). Then the static constructors run and
// WinMain is called; exit() ends the process with its code, flushing the C library's streams and running the
// functions registered with atexit (the static destructors among them).
//
// The runtime's own start-up would also parse the command line into argv, install a floating-point exception
// handler and set up thread-local storage callbacks. The stub needs none of these: WinMain reads GetCommandLineA
// itself, nothing traps on floating point and nothing is thread-local. Leaving these out makes the stub about
// 7 KB smaller. The pseudo-relocations for data imported from DLLs are applied as the runtime applies them.

#include <stdlib.h>
#include <windows.h>

#include "cmdline.h"
#include "system_dll.h"

extern "C" void _pei386_runtime_relocator(void);  // applies the pseudo-relocations
extern "C" void __main(void);  // runs the static constructors (and registers the destructors with atexit)

// The runtime's start-up code brings atexit along; the C library exports it only as data. Registers fn with the
// C library's own exit list, which exit() runs; 0 on success, -1 when the list cannot grow.
extern "C" int atexit(void (*fn)(void))
{
    return _onexit(reinterpret_cast<_onexit_t>(fn)) ? 0 : -1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// The image's entry point (linked with -e). Windows calls it with a stack aligned to only 4 bytes on i686; the
// attribute realigns it to whatever the code is compiled to expect. Does not return.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry(void)
{
    RestrictDllSearch();
    _pei386_runtime_relocator();
    __main();
    exit(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<char *>(SkipProgramName(GetCommandLineA())),
                 SW_SHOWDEFAULT));
}
