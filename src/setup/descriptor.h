// descriptor.h -- the package descriptor "install.dat": what the installer shows and installs.
//
// The descriptor is 8-bit text with CR LF line ends, read line by line in reads of at most 127 characters (a
// longer line arrives in pieces, and each piece counts as a line):
//   1 AppTitle, 2 ExeName, 3 GroupName, 4 Publisher, 5 ExtraValue1, 6 ExtraValue2, 7.. InfoText.
// Lines 2 to 6 lose their last two characters, the line end, without looking at them. The title is kept as
// read (the backdrop's title labels show it so). InfoText is every further line as read followed by "\r\n".
#ifndef SETUP_DESCRIPTOR_H
#define SETUP_DESCRIPTOR_H

#include "str.h"

// Where the descriptor's lines come from.
class DescriptorSource {
public:
    virtual ~DescriptorSource() {}
    // True when the source has nothing more to read.
    virtual bool AtEnd() = 0;
    // Reads the next line with its line end, at most capacity - 1 characters, into buffer (always terminated).
    // Returns the number of characters read; 0 when nothing could be read.
    virtual int ReadLine(char *buffer, int capacity) = 0;
};

struct PackageDescriptor {
    Str AppTitle;      // line 1 as read, line end included
    Str ExeName;       // lines 2..6 without their last two characters
    Str GroupName;
    Str Publisher;
    Str ExtraValue1;
    Str ExtraValue2;
    Str InfoText;      // lines 7.. each followed by "\r\n"

    // The title without its last two characters (the install dialog's caption).
    Str TitleCaption() const
    {
        Str t(AppTitle);
        t.drop_back(2);
        return t;
    }
};

enum { DESCRIPTOR_READ_CAPACITY = 128 };

// Reads a descriptor from source into *out. Returns true when it has its six field lines; otherwise returns
// false and sets *error to a sentence that says what is missing (out then holds the lines that were read).
bool ReadDescriptor(DescriptorSource &source, PackageDescriptor *out, Str *error);

#endif
