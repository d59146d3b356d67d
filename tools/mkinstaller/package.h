// package.h -- `mkinstaller list`, `extract` and `verify`: reading an installer or a package file through the
// package reader.
#ifndef MKINSTALLER_PACKAGE_H
#define MKINSTALLER_PACKAGE_H

#include <string>

// Prints one line per entry in stored order, SIZE<TAB>NAME, on stdout. Throws Failure (exit 1) when the file
// cannot be opened or the package is damaged.
void RunList(const std::string &file);

// Writes every entry below dir (created when missing): the leading ".\" dropped, backslashes as folders.
// Throws Failure (exit 1) when the package is damaged, a name is unsafe or a file cannot be written.
void RunExtract(const std::string &file, const std::string &dir);

// Checks the installer or package file and prints every problem found, one per line, or "OK: N entries,
// X bytes". Returns 0 when it is sound, 1 otherwise; throws Failure only when the file cannot be read at all.
int RunVerify(const std::string &file);

#endif
