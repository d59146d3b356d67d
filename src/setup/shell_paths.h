// shell_paths.h -- the paths and commands that start-up and the completion dialog build from registry values.
#ifndef SETUP_SHELL_PATHS_H
#define SETUP_SHELL_PATHS_H

#include "str.h"

// Returns the default destination: programFilesDir, a backslash and groupName ("C:\Program Files\Lumeko").
Str DefaultDestination(const char *programFilesDir, const char *groupName);

// Returns the command line that opens the Start-menu folder programsFolder\groupName in Explorer, started by
// its full path in windowsDir, with the folder quoted: "C:\Windows\explorer.exe" "C:\...\Programs\Lumeko".
Str ExplorerCommand(const char *windowsDir, const char *programsFolder, const char *groupName);

#endif
