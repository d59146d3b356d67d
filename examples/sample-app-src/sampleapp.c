/* sampleapp.c -- the sample application that `make demo` packages: one message box, then it ends. */
#include <windows.h>

/* Shows a greeting and returns 0. */
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxA(NULL, "Hello from Sample App.", "Sample App", MB_OK | MB_ICONINFORMATION);
    return 0;
}
