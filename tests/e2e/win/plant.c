/* plant.c -- a stand-in for a DLL (plant.dll) or a program (plant-exe.exe, built with PLANT_EXE) that someone put
 * beside the installer. Loaded or started, it leaves a marker file "<its own file name>.loaded" in the folder that
 * the environment variable PLANT_MARKER_DIR names, and does nothing else. The end-to-end tests copy it under the
 * name of every DLL the installer imports or loads (and of programs it starts), and look for markers afterwards. */
#include <windows.h>

#include <string.h>

/* Writes the marker for the module instance (the DLL, or the program itself). */
static void LeaveMarker(HMODULE instance)
{
    char dir[MAX_PATH], self[MAX_PATH], marker[2 * MAX_PATH + 16];
    DWORD n = GetEnvironmentVariableA("PLANT_MARKER_DIR", dir, sizeof dir);
    if (n == 0 || n >= sizeof dir)
        return;
    DWORD m = GetModuleFileNameA(instance, self, sizeof self);
    if (m == 0 || m >= sizeof self)
        return;
    const char *base = strrchr(self, '\\');
    base = base ? base + 1 : self;
    lstrcpyA(marker, dir);
    lstrcatA(marker, "\\");
    lstrcatA(marker, base);
    lstrcatA(marker, ".loaded");
    HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(h, self, m, &written, NULL);
        CloseHandle(h);
    }
}

#ifdef PLANT_EXE
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command, int show)
{
    (void)instance, (void)previous, (void)command, (void)show;
    LeaveMarker(NULL);
    return 0;
}
#else
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        LeaveMarker(instance);
    return TRUE;
}
#endif
