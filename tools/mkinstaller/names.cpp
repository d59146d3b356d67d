// names.cpp -- stored names and the names Windows can hold.

#include "names.h"

#include <string.h>

// Only A-Z are changed, and bytes above 0x7F pass through untouched: "ReadMe.TXT" gives
// "readme.txt".
std::string LowerAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

// The checks run in a fixed order and the first broken rule is returned.
std::string WindowsNameProblem(const std::string &component)
{
    if (component.empty())
        return "an empty name";
    for (unsigned char c : component) {
        // Tab counts here as a control character, unlike in the descriptor check.
        if (c < 0x20 || c == 0x7f)
            return "a control character";
        if (strchr("<>:\"/\\|?*", c))
            return std::string("the character '") + (char)c + "', which Windows does not allow in names";
    }
    char last = component.back();
    if (last == '.' || last == ' ')
        return last == '.' ? "a trailing dot, which Windows drops" : "a trailing space, which Windows drops";
    // Device names are reserved with any extension: "con", "CON.txt", "lpt1.log".
    std::string stem = LowerAscii(component.substr(0, component.find('.')));
    // The stem is the text before the first dot, lower-cased with trailing spaces removed, so "CON
    // .txt" still matches "con".
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    static const char *const kDevices[] = {"con", "prn", "aux", "nul"};
    for (const char *d : kDevices)
        if (stem == d)
            return "the reserved device name \"" + stem + "\"";
    // Only COM or LPT followed by a single digit from 1 to 9 is reserved; "com0" and "lpt10" pass.
    if (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
        stem[3] >= '1' && stem[3] <= '9')
        return "the reserved device name \"" + stem + "\"";
    return "";
}

bool HasNonAscii(const std::string &s)
{
    for (unsigned char c : s)
        if (c > 0x7f)
            return true;
    return false;
}

// {"Bin", "App.EXE"} gives ".\bin\app.exe", and an empty list gives ".".
std::string StoredName(const std::vector<std::string> &components)
{
    std::string name = ".";
    for (const std::string &c : components)
        name += "\\" + LowerAscii(c);
    return name;
}

std::string BaseName(const std::string &stored)
{
    size_t slash = stored.rfind('\\');
    return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

// ".\bin//app.exe" gives {"bin", "app.exe"}. Only a "." at the very start is dropped; a later "."
// is kept. The loop runs to start == size so that a trailing empty piece is seen, and then
// dropped.
std::vector<std::string> StoredComponents(const std::string &stored)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= stored.size()) {
        size_t end = stored.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = stored.size();
        std::string part = stored.substr(start, end - start);
        if (!part.empty() && !(parts.empty() && part == "." && start == 0))
            parts.push_back(part);
        start = end + 1;
    }
    return parts;
}
