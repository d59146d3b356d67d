// descriptor.cpp -- composing and checking install.dat.

#include "descriptor.h"

#include "names.h"

#include <string.h>

namespace {

// Indexed by position in the descriptor, 0 to 5, so that problem messages can name the fixed
// lines; information lines get a number of their own instead.
const char *const kLineNames[kDescriptorLines] = {"the title", "the executable", "the group", "the publisher",
                                                  "the first number", "the second number"};

// Returns a description of the first control character (other than tab) in s, or "".
std::string ControlCharacter(const std::string &s)
{
    // Tab is the one byte below 0x20 that is allowed, and DEL (0x7f) also counts; the first
    // offender ends the scan, so "a\x01\x02" gives "a control character (0x01)".
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            char text[32];
            snprintf(text, sizeof text, "a control character (0x%02x)", c);
            return text;
        }
    return "";
}

}  // namespace

std::string ComposeDescriptor(const DescriptorFields &fields)
{
    std::string text;
    for (const std::string *line : {&fields.title, &fields.exe, &fields.group, &fields.publisher})
        text += *line + "\r\n";
    text += "0\r\n0\r\n";
    for (const std::string &line : fields.info)
        text += line + "\r\n";
    return text;
}

// A CR is removed only in front of an LF, so an unterminated last line keeps any trailing CR. A
// final LF adds no empty line: "a\r\nb\n" gives {"a", "b"}, while "a\r\n\r\n" gives {"a", ""}.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf;
        size_t stop = end;
        if (lf != std::string::npos && stop > start && text[stop - 1] == '\r')
            stop--;
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// Each line costs 4 bytes beyond its text, for its CR LF and the CR LF of the empty line after it;
// {"abc", ""} gives 7 + 4 = 11.
size_t AssembledInfoSize(const std::vector<std::string> &info)
{
    size_t size = 0;
    for (const std::string &line : info)
        size += line.size() + 4;
    return size;
}

std::vector<std::string> DescriptorProblems(const std::string &text)
{
    std::vector<std::string> problems;
    // Returning here keeps text.back() below from being called on an empty string.
    if (text.empty())
        return {"it is empty; it needs at least six lines"};
    if (memchr(text.data(), 0, text.size()))
        problems.push_back("it holds a NUL byte, which ends a line early when start-up reads it");

    // Every line must end in CR LF: start-up removes the last two characters of each field blindly, and a last
    // line without a line feed would run on into the bytes that follow the member.
    size_t lineNo = 1;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n')
            continue;
        if (i == 0 || text[i - 1] != '\r') {
            problems.push_back("line " + std::to_string(lineNo) + " ends in LF without CR; every line ends in CR LF");
            break;
        }
        lineNo++;
    }
    if (text.back() != '\n')
        problems.push_back("the last line has no CR LF; every line ends in CR LF");

    std::vector<std::string> lines = SplitLines(text);
    // The check goes on after this one, so a short descriptor still gets its present lines
    // checked.
    if (lines.size() < kDescriptorLines)
        problems.push_back("it has " + std::to_string(lines.size()) +
                           " lines; it needs at least six (title, executable, group, publisher, two numbers)");
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        std::string what = i < kDescriptorLines ? std::string(kLineNames[i]) + " (line " + std::to_string(i + 1) + ")"
                                                : "information line " + std::to_string(i + 1 - kDescriptorLines) +
                                                      " (line " + std::to_string(i + 1) + ")";
        size_t max = (i == 4 || i == 5) ? kDescriptorNumberMax : kDescriptorFieldMax;
        if (line.size() > max)
            problems.push_back(what + " is " + std::to_string(line.size()) + " characters long; the longest is " +
                               std::to_string(max));
        std::string control = ControlCharacter(line);
        if (!control.empty())
            problems.push_back(what + " holds " + control);
        // Only the executable and the group must be non-empty; the title and the publisher may be
        // empty.
        if (i >= 1 && i <= 2 && line.empty())
            problems.push_back(what + " is empty");
    }
    // An empty group is already reported above, so only a non-empty one is also checked as a
    // Windows folder name.
    if (lines.size() >= 3 && !lines[2].empty()) {
        std::string rule = WindowsNameProblem(lines[2]);
        if (!rule.empty())
            problems.push_back("the group (line 3) names the Start-menu folder and its shortcut, but it has " + rule);
    }
    // The information size is summed only when there are lines beyond the six fixed ones.
    if (lines.size() > kDescriptorLines) {
        std::vector<std::string> info(lines.begin() + kDescriptorLines, lines.end());
        size_t size = AssembledInfoSize(info);
        if (size > kDescriptorInfoMax)
            problems.push_back("the information text is " + std::to_string(size) +
                               " bytes as shown (each line, CR LF and an empty line); the most is " +
                               std::to_string(kDescriptorInfoMax));
    }
    return problems;
}
