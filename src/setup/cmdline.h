// cmdline.h -- the argument part of a Windows process command line.
#ifndef SETUP_CMDLINE_H
#define SETUP_CMDLINE_H

// Returns the command line less the program name, pointing into line: leading spaces and tabs are skipped; a
// program name that opens with a double quote ends at the next double quote (which is skipped too), any other
// at the next space; a tab or the end of the line ends either. Spaces and tabs after it are skipped. The rest
// is returned unchanged: quotes around or inside the argument and trailing spaces stay. Never returns null
// (an empty string for a null line).
const char *SkipProgramName(const char *line);

#endif
