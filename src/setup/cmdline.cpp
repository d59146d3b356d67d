// cmdline.cpp -- the argument part of a Windows process command line (see cmdline.h).

#include "cmdline.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}

const char *SkipProgramName(const char *line)
{
    if (!line)
        return "";
    const char *p = line;
    while (IsBlank(*p))
        p++;
    if (*p == '"') {
        p++;
        while (*p && *p != '"' && *p != '\t')
            p++;
    } else {
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    if (*p == '"')
        p++;
    while (IsBlank(*p))
        p++;
    return p;
}
