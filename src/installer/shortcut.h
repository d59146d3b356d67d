// shortcut.h -- writes Windows shortcut files (.lnk) through the shell's link object.
#ifndef INSTALLER_SHORTCUT_H
#define INSTALLER_SHORTCUT_H

#include <windows.h>

// Writes the shortcut file linkFile (ANSI path) pointing at target with the given arguments ("" for none) and
// working directory; no other property is set. COM must be initialised on the calling thread. Returns the
// result of IPersistFile::Save, or the failure code of the link object's creation, of the request for its
// IPersistFile or of the path's conversion; on a failure before Save nothing is written.
HRESULT CreateShellLink(const char *target, const char *arguments, const char *linkFile, const char *workDir);

#endif
