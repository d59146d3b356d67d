// shell_paths.cpp -- paths and commands built from registry values (see shell_paths.h).

#include "shell_paths.h"

namespace {

// Appends dir and name with exactly one backslash between them.
Str JoinPath(const char *dir, const char *name)
{
    Str r(dir ? dir : "");
    if (r.back() != '\\')
        r += '\\';
    r += name ? name : "";
    return r;
}

}  // namespace

Str DefaultDestination(const char *programFilesDir, const char *groupName)
{
    Str r(programFilesDir ? programFilesDir : "");
    r += '\\';
    r += groupName ? groupName : "";
    return r;
}

Str ExplorerCommand(const char *windowsDir, const char *programsFolder, const char *groupName)
{
    Str exe = JoinPath(windowsDir, "explorer.exe");
    Str folder = JoinPath(programsFolder, groupName);
    return Str::format("\"%s\" \"%s\"", exe.c_str(), folder.c_str());
}
