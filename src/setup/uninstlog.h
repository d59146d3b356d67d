// uninstlog.h -- the uninstall log "uninst.dat": its one writer, its one reader and the rules for its lines.
//
// Layout (8-bit text, untranslated; every line ends in CR LF, the last one included, nothing after it):
//
//   line 1     ExeName    the application's main executable, relative to the installation directory
//   line 2     GroupName  the Start-menu folder, the main shortcut and the uninstall registry sub-key
//   line 3...  one line per installed file: the package entry's stored name (".\lang\english.txt"), in the
//              order the files were written
//
// Each line is written as "%s\r\n". The reader reads lines as fgets with a 128-byte buffer does (at most 127
// bytes, up to and including a line feed) and removes the last two characters of each without looking at them:
// the CR LF. So a field the writer accepts holds at most 125 characters and no CR or LF of its own.
#ifndef SETUP_UNINSTLOG_H
#define SETUP_UNINSTLOG_H

#include <stdio.h>

#include "str.h"

enum {
    UNINSTLOG_LINE_CAPACITY = 128,                        // the reader's line buffer, terminator included
    UNINSTLOG_MAX_FIELD = UNINSTLOG_LINE_CAPACITY - 3     // a field's longest text: 127 bytes less CR LF
};

// The log's file name; it lies in the installation directory.
extern const char UNINSTLOG_FILE_NAME[];

// Returns 1 when text can stand as one log line and come back unchanged: at most 125 characters, no CR or LF.
int uninstlog_field_fits(const char *text);

// Returns 1 when a logged file name may be deleted by the uninstaller: a path that stays below the installation
// directory (not empty, not absolute, no drive or stream colon, no ".." component). 0 for anything else.
int uninstlog_name_is_safe(const char *name);

// Returns 1 when a group name can name one Start-menu folder and one registry sub-key: not empty, at most 125
// characters, no backslash, slash, colon or control character, and not made of dots and spaces alone.
int uninstlog_group_is_safe(const char *group);

// Writes the log one line at a time into a file it owns; the file is closed when the writer goes.
class UninstallLogWriter {
public:
    UninstallLogWriter() : file_(nullptr) {}
    // Takes ownership of file (opened "wb"); NULL gives a writer that is not open.
    explicit UninstallLogWriter(FILE *file) : file_(file) {}
    ~UninstallLogWriter() { Close(); }
    UninstallLogWriter(const UninstallLogWriter &) = delete;
    UninstallLogWriter &operator=(const UninstallLogWriter &) = delete;

    // Creates the log at path in mode "wb", replacing an existing one (a log already open is closed first).
    // Returns 0, or the errno value of the failed open.
    int Create(const char *path);
    bool IsOpen() const { return file_ != nullptr; }

    // Writes text and CR LF, then flushes, so the file lists every line written even if the process ends
    // abruptly. Returns 0; EINVAL when the writer is not open or text does not fit a line (nothing written);
    // or the errno value of the failed write.
    int WriteLine(const char *text);

    // Closes the file. Returns 0, or the errno value when the close failed; 0 when nothing was open.
    int Close();

private:
    FILE *file_;
};

// Where the reader's lines come from.
class UninstallLogSource {
public:
    virtual ~UninstallLogSource() {}
    // Reads the next line as fgets(buffer, capacity, file) does: at most capacity - 1 bytes, up to and including
    // a line feed, always terminated. Returns false, leaving buffer unspecified, when not one byte could be read.
    virtual bool ReadLine(char *buffer, int capacity) = 0;
};

// Lines of an open file (borrowed: the caller closes it).
class FileLogSource : public UninstallLogSource {
public:
    explicit FileLogSource(FILE *file) : file_(file) {}
    bool ReadLine(char *buffer, int capacity) override;

private:
    FILE *file_;
};

// Lines of a block of bytes in memory (borrowed), with fgets's rules: any byte may occur, NUL included.
class MemoryLogSource : public UninstallLogSource {
public:
    MemoryLogSource(const void *data, size_t length) : data_((const char *)data), length_(length), pos_(0) {}
    bool ReadLine(char *buffer, int capacity) override;

private:
    const char *data_;
    size_t length_;
    size_t pos_;
};

// Reads the next line of source into *field less its last two characters (the line end, not looked at; a
// line shorter than two characters gives ""); the field ends at the line's first NUL byte, as a C string does.
// Returns false, leaving *field empty, when no further line can be read.
bool uninstlog_read_field(UninstallLogSource &source, Str *field);

// Reads line 1 into *exeName and line 2 into *groupName with uninstlog_read_field. Returns false when the log
// has fewer than two lines (the fields missing are left empty).
bool uninstlog_read_header(UninstallLogSource &source, Str *exeName, Str *groupName);

#endif
