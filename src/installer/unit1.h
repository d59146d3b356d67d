// unit1.h -- TForm1, the full-screen backdrop with the embossed title and the information text, and the
// start-up and shut-down of the program: its OnShow unpacks the payload and reads the descriptor, its OnClose
// ends the process.
#ifndef INSTALLER_UNIT1_H
#define INSTALLER_UNIT1_H

#include <windows.h>

#include "descriptor.h"
#include "pak.h"
#include "pak_image.h"
#include "runs.h"
#include "str.h"
#include "vcl.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent *owner);
    TLabel *AppName1;
    TLabel *AppName3;
    TLabel *AppName2;
    TLabel *AppInfo;

    // Start-up: chooses the mode, unpacks the payload into "install.pak" (or reads it in place when that file
    // cannot be written), reads the descriptor and fills the windows. A missing, damaged or unsafe package
    // ends the program with a message and exit code EXIT_DAMAGED, leaving nothing behind.
    void FormShow(TObject *sender);
    // Shut-down: closes the package, deletes "install.pak" and ends the process with ProgramExitCode.
    void FormClose(TObject *sender, TCloseAction &action);
    // Sets the caption of the three title labels to text, in the order AppName1, AppName2, AppName3.
    void SetTitleLabels(const char *text);
};

extern TForm1 *Form1;

// Program-wide state of start-up. Everything is zero or empty at process start.
extern int UninstallMode;            // 1 when the image carries no payload
extern Str CommandLinePath;          // the command line less the program name
extern _PAKFILE *PakArchive;         // the open package; null in uninstall mode
extern PackageDescriptor Descriptor; // the package descriptor (install mode)
extern int ProgramExitCode;          // the exit code the program ends with (ExitCode in runs.h)

// The operations with effects outside the process that tests replace.
struct StartupHooks {
    void (*endProgram)(int code);                                  // ends the process (default: exit)
    int(WINAPI *messageBox)(HWND, LPCSTR, LPCSTR, UINT);           // default: MessageBoxA
    UINT(WINAPI *winExec)(LPCSTR, UINT);                           // default: WinExec
};
extern StartupHooks Hooks;

// Ends the program with code through Hooks.endProgram.
void EndProgram(int code);

// Shows message in an error box over the install dialog, removes whatever start-up has written and ends the
// program with EXIT_DAMAGED.
void FailStartup(const char *message);

// Reads the value "Programs" of the user's Shell Folders key (the Start-menu Programs folder). Returns false
// when the key is not open or the value cannot be read as a string.
bool ReadProgramsFolder(Str *out);

// The start-up steps that the windows (FormShow) and the unattended run (silent.cpp) share. Each returns
// EXIT_OK, or EXIT_DAMAGED with a message naming the file and the reason in *why, having removed what it wrote.

// Makes the directory of the running image the working directory, and holds "install.exe" there open, sharing
// reads only, for the rest of the process; it must be the running image itself.
int EnterImageDirectory(HINSTANCE instance, Str *why);
// Opens "install.exe" in the working directory and reads the layout of its image and payload into *layout.
int ReadInstallerImage(PakImageLayout *layout, Str *why);
// Install mode: writes the payload to "install.pak" (or, when that cannot be written, reads it in place), opens
// it as PakArchive, checks that it is sound and reads its descriptor into Descriptor.
int OpenPackage(const PakImageLayout &layout, Str *why);
// Closes PakArchive and deletes "install.pak" when start-up wrote it; never fails.
void ClosePackage();
// Opens the user's Shell Folders key and the CurrentVersion key (kept open for the run) and returns the
// default destination: the value "ProgramFilesDir", a backslash and the descriptor's group name (just
// "\GROUP" when the value cannot be read).
Str DefaultInstallPath();
// Returns the installation request for the open package: installPath and displayName as given (both must
// outlive the request), the rest from Descriptor and PakArchive, the image read as "install.exe".
InstallRequest PackageInstallRequest(const char *installPath, const char *displayName);

// Creates the four forms in the order Form2 (splash, the main form), Form1, Form3, Form4.
void CreateInstallerForms(TApplication &app);

// Puts the program-wide state back to its start (closes the package and the registry keys); for tests.
void ResetStartupState();

#endif
