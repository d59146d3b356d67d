// names.h -- how a path in the application tree becomes a stored name, and which names Windows can hold.
#ifndef MKINSTALLER_NAMES_H
#define MKINSTALLER_NAMES_H

#include <string>
#include <vector>

// Returns s with A-Z turned into a-z; every other byte stays (the reader lower-cases requests the same way).
std::string LowerAscii(std::string s);

// Returns "" when component (one file or folder name) can be created on Windows, otherwise the rule it breaks:
// empty, a character from <>:"/\|?* or a control character, a trailing dot or space, or a device name
// (CON PRN AUX NUL COM1-COM9 LPT1-LPT9, also with an extension).
std::string WindowsNameProblem(const std::string &component);

// Returns true when s holds a byte above 0x7F (Windows reads such names in its ANSI code page).
bool HasNonAscii(const std::string &s);

// Returns the stored name of a relative path given as components: ".\" and the lower-cased components joined
// with backslashes.
std::string StoredName(const std::vector<std::string> &components);

// Returns the part of a stored name behind its last backslash, or the whole name when it has none.
std::string BaseName(const std::string &stored);

// Returns the components of a stored name: split at backslashes and slashes, empty components and a leading
// "." dropped.
std::vector<std::string> StoredComponents(const std::string &stored);

#endif
