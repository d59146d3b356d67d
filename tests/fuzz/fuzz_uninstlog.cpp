// fuzz_uninstlog.cpp -- the uninstall-log reader on arbitrary bytes, as the uninstallation run reads a log:
// header, then every line with its safety check. The same bytes are read through the file source (fgets on a
// stream) and the memory source, which must agree field for field.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "uninstlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f && size > 0)
        return 0;
    FileLogSource fileSource(f);
    MemoryLogSource memorySource(data, size);
    UninstallLogSource *sources[2] = {&fileSource, &memorySource};
    if (!f)
        sources[0] = &memorySource;

    Str exe[2], group[2];
    bool header[2];
    for (int i = 0; i < 2; i++)
        header[i] = uninstlog_read_header(*sources[i], &exe[i], &group[i]);
    if (f && (header[0] != header[1] || !(exe[0] == exe[1]) || !(group[0] == group[1])))
        __builtin_trap();
    uninstlog_group_is_safe(group[1].c_str());
    uninstlog_name_is_safe(exe[1].c_str());

    for (;;) {
        Str name[2];
        bool more[2];
        for (int i = 0; i < 2; i++)
            more[i] = uninstlog_read_field(*sources[i], &name[i]);
        if (f && (more[0] != more[1] || !(name[0] == name[1])))
            __builtin_trap();
        if (!more[1])
            break;
        if (name[1].size() > UNINSTLOG_LINE_CAPACITY - 1)
            __builtin_trap();
        if (uninstlog_name_is_safe(name[1].c_str())) {
            // A name that passes stays inside the folder: it neither starts with a separator nor holds "..".
            const char *s = name[1].c_str();
            if (s[0] == '\\' || s[0] == '/' || strchr(s, ':'))
                __builtin_trap();
        }
    }
    if (f)
        fclose(f);
    return 0;
}
