// cmdline.h -- the argument part of a Windows process command line, and the unattended forms of it.
#ifndef SETUP_CMDLINE_H
#define SETUP_CMDLINE_H

#include "str.h"

// Returns the command line less the program name, pointing into line: leading spaces and tabs are skipped; a
// program name that opens with a double quote ends at the next double quote (which is skipped too), any other
// at the next space; a tab or the end of the line ends either. Spaces and tabs after it are skipped. The rest
// is returned unchanged: quotes around or inside the argument and trailing spaces stay. Never returns null
// (an empty string for a null line).
const char *SkipProgramName(const char *line);

// What the argument part of the command line asks for.
enum CommandKind {
    COMMAND_WINDOWS,  // the windows, with the argument part as the destination (or installation folder)
    COMMAND_USAGE,    // "/?": the usage message
    COMMAND_SILENT,   // "/S [/LOG=FILE] [DEST]": a run without windows
    COMMAND_BAD       // "/S" followed by an unusable /LOG= (empty file name, unclosed quote)
};

// The parts of an unattended command line; empty when not given.
struct SilentCommand {
    Str logFile;  // FILE of /LOG=FILE, one pair of surrounding double quotes removed
    Str dest;     // DEST: the rest of the line, outer spaces and tabs and one pair of surrounding quotes removed
    Str error;    // for COMMAND_BAD: what is wrong
};

// Classifies args (the command line less the program name). The first word decides: "/?" is COMMAND_USAGE;
// "/S" (or "/s") is COMMAND_SILENT, and what follows is an optional /LOG=FILE word (the switch in any case;
// FILE up to the next space or tab, or in double quotes up to the closing quote) and then DEST, the rest of
// the line, so that a destination with spaces needs no quotes. Anything else, "/S" not standing alone as the
// first word included, is COMMAND_WINDOWS. Fills *out for COMMAND_SILENT and COMMAND_BAD; never fails.
CommandKind ParseCommand(const char *args, SilentCommand *out);

#endif
