// build.h -- `mkinstaller build`: turns an application folder into an installer.
#ifndef MKINSTALLER_BUILD_H
#define MKINSTALLER_BUILD_H

#include "sign.h"

#include <string>

// The default deflate level of `build`: level 9 makes installers of typical trees under 1% smaller at about
// 2.5 times the build time (make bench-pak).
enum { kDefaultLevel = 6 };

struct BuildOptions {
    std::string dir;         // the application tree
    std::string output;      // the installer to write
    std::string arch = "i686";
    std::string stub;        // empty: install-ARCH.exe beside the builder
    int level = kDefaultLevel; // deflate level 0-9
    bool singleMember = false; // the plain layout (one gzip member) instead of the indexed one
    bool haveFields = false;   // any of the descriptor flags was given
    std::string title, exe, group, publisher, infoFile;
    SignOptions sign;          // sign.cert empty: the installer is not signed
};

// Builds the installer that options describe and writes it atomically (a temporary file renamed into place).
// Returns normally on success; throws Failure (exit code 1 with a message naming the file and the rule it
// breaks, or 2 for conflicting flags) and leaves no output file when it refuses or fails.
void RunBuild(const BuildOptions &options);

#endif
