// runs.h -- the installation and uninstallation runs, apart from the windows that show them.
//
// The install dialog's Install/Uninstall button (and the silent mode) call these; the runs report progress and
// ask about failures through RunUi, so they are tested in-process without windows.
#ifndef INSTALLER_RUNS_H
#define INSTALLER_RUNS_H

#include "pak.h"
#include "str.h"

// Process exit codes, the same in every mode.
enum ExitCode {
    EXIT_OK = 0,          // success, or the user's Cancel
    EXIT_RUN_FAILED = 2,  // the run failed: nothing claimed (no shortcut, no uninstall entry)
    EXIT_DAMAGED = 3      // the package is damaged, unsafe or unreadable: nothing written
};

// What a run shows and asks while it works.
class RunUi {
public:
    virtual ~RunUi() {}
    // Shows the file in hand (the install dialog's current-file label, repainted at once).
    virtual void ShowCurrentFile(const char *text) = 0;
    virtual void SetProgressMax(int max) = 0;
    virtual void SetProgress(int position) = 0;
    // A step failed; message names the path and the system's reason. Returns true to try again, false to end
    // the run as failed.
    virtual bool AskRetry(const char *message) = 0;
    // A line for the log of an unattended run (what was done, what went wrong); ignored by the windows.
    virtual void Log(const char *line) { (void)line; }
};

// What the installation run needs from start-up.
struct InstallRequest {
    const char *installPath;   // the destination as the user left it (the InstallPath edit's text)
    _PAKFILE *archive;         // the open package (borrowed)
    const char *exeName;       // descriptor line 2
    const char *groupName;     // descriptor line 3: Start-menu folder, main shortcut, uninstall key
    const char *displayName;   // descriptor line 1 without its line end
    const char *publisher;     // descriptor line 4
    const char *imagePath;     // the running installer file, "install.exe" in the working directory
};

struct RunResult {
    int status;      // EXIT_OK, EXIT_RUN_FAILED or EXIT_DAMAGED
    int shown;       // 1 when the completion dialog is to be shown with message
    Str message;     // the completion dialog's text
};

// Installs the package below request.installPath: files, uninstall log, uninstaller copy, Start-menu folder
// with two shortcuts, uninstall entry. Stops at the first failure the user does not retry, and then claims
// nothing (status EXIT_RUN_FAILED, the log lists exactly the files written).
RunResult InstallRun(const InstallRequest &request, RunUi &ui);

// Uninstalls the installation whose directory is uninstallPath (the uninstaller's argument), reading
// "uninst.dat" in the working directory. shown is 0 when there is no log (nothing is done).
RunResult UninstallRun(const char *uninstallPath, RunUi &ui);

#endif
