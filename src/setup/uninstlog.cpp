// uninstlog.cpp -- the uninstall log (see uninstlog.h for the layout).

#include "uninstlog.h"

#include <errno.h>
#include <string.h>

#include "pak.h"

const char UNINSTLOG_FILE_NAME[] = "uninst.dat";

int uninstlog_field_fits(const char *text)
{
    if (!text)
        return 0;
    size_t n = strlen(text);
    // 125 characters plus CR LF make 127 bytes, the most one read of a 128-byte buffer returns; a
    // longer field would come back split.
    if (n > UNINSTLOG_MAX_FIELD)
        return 0;
    // A CR or LF of its own would end the line early on reading.
    return strpbrk(text, "\r\n") == nullptr;
}

int uninstlog_name_is_safe(const char *name)
{
    return pak_name_is_safe(name);
}

int uninstlog_group_is_safe(const char *group)
{
    if (!group || !group[0] || strlen(group) > UNINSTLOG_MAX_FIELD)
        return 0;
    int onlyDots = 1;
    for (const unsigned char *p = (const unsigned char *)group; *p; p++) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\' || *p == '/' || *p == ':')
            return 0;
        // Names such as "." or " . " would stand for no folder of their own; "a." passes.
        if (*p != '.' && *p != ' ')
            onlyDots = 0;
    }
    return !onlyDots;
}

int UninstallLogWriter::Create(const char *path)
{
    Close();
    file_ = fopen(path, "wb");
    // A failed open that leaves errno 0 still returns EIO, so failure is never 0.
    if (!file_)
        return errno ? errno : EIO;
    return 0;
}

int UninstallLogWriter::WriteLine(const char *text)
{
    if (!file_ || !uninstlog_field_fits(text))
        return EINVAL;
    // errno is cleared so a stale value from an earlier call is not reported as this write's
    // error.
    errno = 0;
    if (fprintf(file_, "%s\r\n", text) < 0 || fflush(file_) != 0)
        return errno ? errno : EIO;
    return 0;
}

int UninstallLogWriter::Close()
{
    if (!file_)
        return 0;
    errno = 0;
    int rc = fclose(file_);
    // Cleared before rc is checked so the destructor does not close the file a second time.
    file_ = nullptr;
    if (rc != 0)
        return errno ? errno : EIO;
    return 0;
}

bool FileLogSource::ReadLine(char *buffer, int capacity)
{
    // fgets needs room for one byte and the terminator.
    if (!file_ || capacity < 2)
        return false;
    return fgets(buffer, capacity, file_) != nullptr;
}

bool MemoryLogSource::ReadLine(char *buffer, int capacity)
{
    if (capacity < 2 || pos_ >= length_)
        return false;
    int n = 0;
    // Stops after a line feed or at capacity - 1 bytes: a 200-byte line with capacity 128 comes
    // back as 127 bytes, then 73; NUL bytes are copied like any other.
    while (n < capacity - 1 && pos_ < length_) {
        char c = data_[pos_++];
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    return true;
}

bool uninstlog_read_field(UninstallLogSource &source, Str *field)
{
    char line[UNINSTLOG_LINE_CAPACITY];
    field->clear();
    if (!source.ReadLine(line, (int)sizeof line))
        return false;
    line[sizeof line - 1] = 0;  // a source that broke the fgets contract still yields a C string
    *field = line;
    // "app.exe\r\n" gives "app.exe"; the assignment above stopped at the first NUL.
    field->drop_back(2);
    return true;
}

bool uninstlog_read_header(UninstallLogSource &source, Str *exeName, Str *groupName)
{
    // Cleared first so that a failed first read leaves both fields empty.
    groupName->clear();
    if (!uninstlog_read_field(source, exeName))
        return false;
    return uninstlog_read_field(source, groupName);
}
