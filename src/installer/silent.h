// silent.h -- the unattended forms of the command line: "/S [/LOG=FILE] [DEST]" installs (or, as the
// uninstaller, uninstalls) without any window, "/?" shows the usage.
#ifndef INSTALLER_SILENT_H
#define INSTALLER_SILENT_H

#include <windows.h>

#include "cmdline.h"

// Runs the command without creating a window: kind COMMAND_SILENT installs to command.dest (or to the default
// destination), or, when the image is an uninstaller, uninstalls the installation in command.dest; every step
// and error goes to command.logFile when one is given. Returns the process exit code (ExitCode in runs.h):
// EXIT_RUN_FAILED also for COMMAND_BAD and for a log file that cannot be written, before anything is done.
int SilentMain(HINSTANCE instance, CommandKind kind, const SilentCommand &command);

// Shows the usage message (the command-line forms and the exit codes) in a message box; returns EXIT_OK.
int ShowUsage();

#endif
