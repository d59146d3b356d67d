// Install.cpp -- process entry (placeholder until the windows land).
#include <windows.h>
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
