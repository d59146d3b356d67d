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

namespace {

// Returns true when s starts with the word w (compared without regard to ASCII case), followed by a space, a
// tab or the end of s; false otherwise.
bool IsFirstWord(const char *s, const char *w)
{
    size_t i = 0;
    for (; w[i]; i++) {
        char a = s[i], b = w[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (a != b)
            return false;
    }
    return s[i] == 0 || IsBlank(s[i]);
}

// Returns true when s starts with prefix (upper-case letters in prefix match either case).
bool StartsWithNoCase(const char *s, const char *prefix)
{
    for (size_t i = 0; prefix[i]; i++) {
        char a = s[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (a != prefix[i])
            return false;
    }
    return true;
}

const char *SkipBlanks(const char *p)
{
    while (IsBlank(*p))
        p++;
    return p;
}

}  // namespace

CommandKind ParseCommand(const char *args, SilentCommand *out)
{
    *out = SilentCommand();
    const char *p = args ? SkipBlanks(args) : "";
    if (IsFirstWord(p, "/?"))
        return COMMAND_USAGE;
    if (!IsFirstWord(p, "/S"))
        return COMMAND_WINDOWS;
    p = SkipBlanks(p + 2);

    const char kLog[] = "/LOG=";
    if (StartsWithNoCase(p, kLog)) {
        p += sizeof kLog - 1;
        const char *start = p, *end;
        if (*p == '"') {
            start = ++p;
            while (*p && *p != '"')
                p++;
            if (!*p) {
                out->error = "The file name of /LOG= has no closing double quote.";
                return COMMAND_BAD;
            }
            end = p++;
            if (*p && !IsBlank(*p)) {
                out->error = "The quoted file name of /LOG= must be followed by a space.";
                return COMMAND_BAD;
            }
        } else {
            while (*p && !IsBlank(*p))
                p++;
            end = p;
        }
        if (end == start) {
            out->error = "/LOG= needs a file name.";
            return COMMAND_BAD;
        }
        out->logFile = Str(start, (size_t)(end - start));
        p = SkipBlanks(p);
    }

    size_t n = 0;
    while (p[n])
        n++;
    while (n > 0 && IsBlank(p[n - 1]))
        n--;
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"') {
        p++;
        n -= 2;
    }
    out->dest = Str(p, n);
    return COMMAND_SILENT;
}
