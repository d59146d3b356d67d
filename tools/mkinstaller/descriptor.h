// descriptor.h -- the package descriptor install.dat: composing it from flags and checking it against what
// the installer's start-up can read.
//
// Format: 8-bit text, every line ending in CR LF. Line 1 title, 2 the application's executable (relative to
// the installation folder), 3 the Start-menu group, 4 the publisher (each at most 125 characters), lines 5 and
// 6 decimal integers (at most 61 characters), lines 7 to the end the information text: the installer shows
// each line followed by an empty line, and the text so assembled holds at most 4095 bytes.
#ifndef MKINSTALLER_DESCRIPTOR_H
#define MKINSTALLER_DESCRIPTOR_H

#include <string>
#include <vector>

enum {
    kDescriptorFieldMax = 125,   // lines 1-4 and each information line: 127 bytes with CR LF, one read
    kDescriptorNumberMax = 61,   // lines 5 and 6: 64-byte fields
    kDescriptorInfoMax = 4095,   // the assembled information text
    kDescriptorLines = 6         // the fixed lines before the information text
};

struct DescriptorFields {
    std::string title, exe, group, publisher;
    std::vector<std::string> info;   // the information lines, without line ends
};

// Returns the descriptor text for fields: lines 1-4 the texts, lines 5 and 6 "0", then the information
// lines, each line ending in CR LF. Does not check the fields (DescriptorProblems does).
std::string ComposeDescriptor(const DescriptorFields &fields);

// Returns the lines of text split at line feeds, each without its CR LF or LF; a last line without a line end
// counts as a line.
std::vector<std::string> SplitLines(const std::string &text);

// Returns every way in which text breaks the descriptor format, one sentence each; empty when it is sound.
std::vector<std::string> DescriptorProblems(const std::string &text);

// Returns the size of the information text that start-up assembles from info lines (each line, CR LF and
// another CR LF).
size_t AssembledInfoSize(const std::vector<std::string> &info);

#endif
