// fuzz_descriptor.cpp -- the descriptor parser on arbitrary bytes, read line by line as start-up reads the
// member (at most capacity - 1 bytes, up to and including a line feed; the length is the string's length, so a
// NUL byte cuts a line short), followed by what start-up and the installation run derive from the fields.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "descriptor.h"
#include "shell_paths.h"
#include "uninstlog.h"

namespace {

class BytesSource : public DescriptorSource {
public:
    BytesSource(const uint8_t *data, size_t size) : data_(data), size_(size), pos_(0) {}
    bool AtEnd() override { return pos_ >= size_; }
    int ReadLine(char *buffer, int capacity) override
    {
        int n = 0;
        while (n < capacity - 1 && pos_ < size_) {
            char c = (char)data_[pos_++];
            buffer[n++] = c;
            if (c == '\n')
                break;
        }
        buffer[n] = 0;
        return (int)strlen(buffer);
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BytesSource source(data, size);
    PackageDescriptor d;
    Str error;
    bool ok = ReadDescriptor(source, &d, &error);
    if (!ok && error.empty())
        __builtin_trap();  // a refusal always says why
    Str caption = d.TitleCaption();
    Str dest = DefaultDestination("C:\\Program Files", d.GroupName.c_str());
    Str command = ExplorerCommand("C:\\Windows", "C:\\Start Menu\\Programs", d.GroupName.c_str());
    int checks = uninstlog_field_fits(d.ExeName.c_str()) + uninstlog_name_is_safe(d.ExeName.c_str()) +
                 uninstlog_group_is_safe(d.GroupName.c_str());
    // Each line of at least one byte gains "\r\n": the text is at most three times the input.
    if (d.InfoText.size() > size * 3 || caption.size() > d.AppTitle.size() || checks > 3 ||
        dest.size() < d.GroupName.size() || command.empty())
        __builtin_trap();
    return 0;
}
