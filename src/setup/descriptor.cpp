// descriptor.cpp -- reading the package descriptor (see descriptor.h).

#include "descriptor.h"

namespace {

// Reads one line into out; returns false when the source is exhausted or yields nothing.
bool NextLine(DescriptorSource &source, Str *out)
{
    // Sized DESCRIPTOR_READ_CAPACITY (128), so ReadLine returns at most 127 characters; a longer
    // line comes back in pieces, and each piece counts as a line.
    char buf[DESCRIPTOR_READ_CAPACITY];
    buf[0] = 0;
    // An exhausted source gives false before any read, and a read of 0 characters ends reading the
    // same way.
    if (source.AtEnd())
        return false;
    int n = source.ReadLine(buf, sizeof buf);
    if (n <= 0)
        return false;
    *out = Str(buf, (size_t)n);
    return true;
}

}  // namespace

bool ReadDescriptor(DescriptorSource &source, PackageDescriptor *out, Str *error)
{
    static const char *const kNames[] = {"the title", "the program file name", "the Start-menu group name",
                                         "the publisher", "the first version number", "the second version number"};
    Str *fields[] = {&out->AppTitle, &out->ExeName, &out->GroupName, &out->Publisher, &out->ExtraValue1,
                     &out->ExtraValue2};
    for (int i = 0; i < 6; i++) {
        if (!NextLine(source, fields[i])) {
            if (error)
                *error = Str::format("The package descriptor install.dat has %d line%s; it needs at least six "
                                     "(line %d, %s, is missing).",
                                     i, i == 1 ? "" : "s", i + 1, kNames[i]);
            return false;
        }
        if (i > 0)
            fields[i]->drop_back(2);
    }
    out->InfoText.clear();
    Str line;
    while (NextLine(source, &line)) {
        // The line keeps its own line end as read, then gains "\r\n".
        out->InfoText += line;
        out->InfoText += "\r\n";
    }
    return true;
}
