// setup_rules_test.cpp -- the command-line rule, the descriptor's reading and the shell paths, as tables.

#include <gtest/gtest.h>
#include <string.h>

#include "cmdline.h"
#include "descriptor.h"
#include "shell_paths.h"

// Lets failures print a Str as text.
inline void PrintTo(const Str &s, std::ostream *os) { *os << '"' << s.c_str() << '"'; }

namespace {

struct CmdCase {
    const char *line;
    const char *rest;
};

TEST(SkipProgramName, Table)
{
    const CmdCase cases[] = {
        {"install.exe", ""},
        {"install.exe   ", ""},
        {"install.exe C:\\Apps\\X", "C:\\Apps\\X"},
        {"  \t install.exe\tC:\\A", "C:\\A"},
        {"\"C:\\Program Files\\install.exe\" D:\\Dest", "D:\\Dest"},
        {"\"C:\\Program Files\\install.exe\"", ""},
        // unquoted name with a space: the name ends at it, the rest is the argument
        {"C:\\Program Files\\install.exe D:\\x", "Files\\install.exe D:\\x"},
        // quotes of the argument stay, so do inner quotes and trailing spaces
        {"install.exe \"C:\\My Apps\\X\"", "\"C:\\My Apps\\X\""},
        {"install.exe a\"b\"c  ", "a\"b\"c  "},
        {"\"C:\\i.exe\" \"C:\\Apps\\X\\\" ", "\"C:\\Apps\\X\\\" "},
        // a tab ends a quoted name too
        {"\"C:\\a\tb.exe\" x", "b.exe\" x"},
        // a quote inside an unquoted name belongs to the name
        {"install.exe\"x y", "y"},
        {"", ""},
        {"   ", ""},
        {"\"unterminated", ""},
    };
    for (const CmdCase &c : cases)
        EXPECT_STREQ(c.rest, SkipProgramName(c.line)) << "line: [" << c.line << "]";
    EXPECT_STREQ("", SkipProgramName(nullptr));
}

TEST(ParseCommand, Table)
{
    struct Case {
        const char *args;
        CommandKind kind;
        const char *log, *dest;  // for COMMAND_SILENT
    };
    const Case cases[] = {
        // the first word decides; "/S" must stand alone
        {"", COMMAND_WINDOWS, "", ""},
        {"C:\\Apps\\X", COMMAND_WINDOWS, "", ""},
        {"x /S", COMMAND_WINDOWS, "", ""},
        {"/Sx", COMMAND_WINDOWS, "", ""},
        {"\"/S\" C:\\X", COMMAND_WINDOWS, "", ""},
        {"/LOG=a.log /S", COMMAND_WINDOWS, "", ""},
        {"/?", COMMAND_USAGE, "", ""},
        {"  /? anything", COMMAND_USAGE, "", ""},
        {"/?x", COMMAND_WINDOWS, "", ""},
        // no destination: the default one; the switch in either case
        {"/S", COMMAND_SILENT, "", ""},
        {"/s   \t", COMMAND_SILENT, "", ""},
        // DEST is the rest of the line: spaces inside stay, outer blanks and one pair of quotes go
        {"/S C:\\Program Files\\My App", COMMAND_SILENT, "", "C:\\Program Files\\My App"},
        {"/S \"C:\\Program Files\\My App\\\"  ", COMMAND_SILENT, "", "C:\\Program Files\\My App\\"},
        {"/S \"\"C:\\X\"\"", COMMAND_SILENT, "", "\"C:\\X\""},
        {"/S \"C:\\X", COMMAND_SILENT, "", "\"C:\\X"},
        {"/S \"", COMMAND_SILENT, "", "\""},
        {"/S\tC:\\X\\", COMMAND_SILENT, "", "C:\\X\\"},
        // /LOG=FILE only right after /S; quotes around FILE removed
        {"/S /LOG=C:\\t\\i.log C:\\X", COMMAND_SILENT, "C:\\t\\i.log", "C:\\X"},
        {"/S /log=\"C:\\my logs\\i.log\" \"C:\\My X\"", COMMAND_SILENT, "C:\\my logs\\i.log", "C:\\My X"},
        {"/S /LOG=i.log", COMMAND_SILENT, "i.log", ""},
        {"/S C:\\X /LOG=i.log", COMMAND_SILENT, "", "C:\\X /LOG=i.log"},
        {"/S /LOG=a.log /LOG=b.log", COMMAND_SILENT, "a.log", "/LOG=b.log"},
        {"/S /LOGFILE=a.log", COMMAND_SILENT, "", "/LOGFILE=a.log"},
        // an unusable /LOG=
        {"/S /LOG=", COMMAND_BAD, "", ""},
        {"/S /LOG= C:\\X", COMMAND_BAD, "", ""},
        {"/S /LOG=\"\" C:\\X", COMMAND_BAD, "", ""},
        {"/S /LOG=\"C:\\a.log C:\\X", COMMAND_BAD, "", ""},
        {"/S /LOG=\"a\"b C:\\X", COMMAND_BAD, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        SilentCommand cmd;
        cmd.dest = "stale";
        EXPECT_EQ(c.kind, ParseCommand(c.args, &cmd));
        if (c.kind == COMMAND_SILENT) {
            EXPECT_EQ(cmd.logFile, c.log);
            EXPECT_EQ(cmd.dest, c.dest);
        }
        EXPECT_EQ(c.kind == COMMAND_BAD, !cmd.error.empty()) << cmd.error.c_str();
    }
    SilentCommand cmd;
    EXPECT_EQ(COMMAND_WINDOWS, ParseCommand(nullptr, &cmd));
}

// Serves a text as a descriptor member does: reads of at most capacity - 1 characters up to a line feed.
class TextSource : public DescriptorSource {
public:
    explicit TextSource(const char *text) : text_(text), pos_(0), len_(strlen(text)) {}
    bool AtEnd() override { return pos_ >= len_; }
    int ReadLine(char *buffer, int capacity) override
    {
        size_t n = 0;
        while (pos_ + n < len_ && (int)n < capacity - 1) {
            n++;
            if (text_[pos_ + n - 1] == '\n')
                break;
        }
        memcpy(buffer, text_ + pos_, n);
        buffer[n] = 0;
        pos_ += n;
        return (int)n;
    }

private:
    const char *text_;
    size_t pos_, len_;
};

TEST(ReadDescriptor, FieldsLoseTheirLineEndAndInfoLinesGetAnEmptyLine)
{
    TextSource src("Lumeko Player\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n1\r\n2\r\nFirst line\r\n\r\nLast\r\n");
    PackageDescriptor d;
    Str err;
    ASSERT_TRUE(ReadDescriptor(src, &d, &err));
    EXPECT_EQ(d.AppTitle, "Lumeko Player\r\n");
    EXPECT_EQ(d.TitleCaption(), "Lumeko Player");
    EXPECT_EQ(d.ExeName, "lumeko.exe");
    EXPECT_EQ(d.GroupName, "Lumeko");
    EXPECT_EQ(d.Publisher, "Pelvanor Ltd");
    EXPECT_EQ(d.ExtraValue1, "1");
    EXPECT_EQ(d.ExtraValue2, "2");
    EXPECT_EQ(d.InfoText, "First line\r\n\r\n\r\n\r\nLast\r\n\r\n");
}

struct DescCase {
    const char *text;
    bool ok;
    const char *title, *exe, *group, *extra2, *info;
};

TEST(ReadDescriptor, Table)
{
    static char longLine[400];
    memset(longLine, 0, sizeof longLine);
    // line 7 of 200 characters: pieces of 127 and 73 characters (+ CR LF), each with its own "\r\n"
    strcpy(longLine, "T\r\nE\r\nG\r\nP\r\n1\r\n2\r\n");
    size_t at = strlen(longLine);
    memset(longLine + at, 'x', 200);
    strcpy(longLine + at + 200, "\r\n");
    static char expectInfo[300];
    memset(expectInfo, 0, sizeof expectInfo);
    memset(expectInfo, 'x', 127);
    strcpy(expectInfo + 127, "\r\n");
    memset(expectInfo + 129, 'x', 73);
    strcpy(expectInfo + 202, "\r\n\r\n");

    const DescCase cases[] = {
        // exactly six lines: empty information text
        {"T\r\nE\r\nG\r\nP\r\n1\r\n2\r\n", true, "T\r\n", "E", "G", "2", ""},
        // a seventh line of text and an eighth empty one: four CR LF pairs after the text
        {"T\r\nE\r\nG\r\nP\r\n1\r\n2\r\ninfo\r\n\r\n", true, "T\r\n", "E", "G", "2", "info\r\n\r\n\r\n\r\n"},
        // the removal is blind: LF-only lines lose their last real character, short lines become empty
        {"T\nexe\nG\r\nP\r\n1\r\n2\n", true, "T\n", "ex", "G", "", ""},
        {"T\r\n\n\r\nP\r\n1\r\n2\r\n", true, "T\r\n", "", "", "2", ""},
        // a last line without a line end still counts, and still loses two characters
        {"T\r\nE\r\nG\r\nP\r\n1\r\n42", true, "T\r\n", "E", "G", "", ""},
        // fewer than six lines
        {"T\r\nE\r\nG\r\nP\r\n1\r\n", false, "T\r\n", "E", "G", "", ""},
        {"", false, "", "", "", "", ""},
        {longLine, true, "T\r\n", "E", "G", "2", expectInfo},
    };
    for (const DescCase &c : cases) {
        TextSource src(c.text);
        PackageDescriptor d;
        Str err;
        bool ok = ReadDescriptor(src, &d, &err);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(d.AppTitle, c.title);
        EXPECT_EQ(d.ExeName, c.exe);
        EXPECT_EQ(d.GroupName, c.group);
        if (ok) {
            EXPECT_EQ(d.ExtraValue2, c.extra2);
            EXPECT_EQ(d.InfoText, c.info);
            EXPECT_TRUE(err.empty());
        } else {
            EXPECT_NE(nullptr, strstr(err.c_str(), "install.dat")) << err.c_str();
        }
    }
}

TEST(ReadDescriptor, LongFieldLinesAreSplitAndLongExtraValuesKept)
{
    // A 130-character title arrives as 127 characters; its rest becomes line 2 (the executable).
    Str text;
    for (int i = 0; i < 130; i++)
        text += 'a';
    text += "\r\nE\r\nG\r\nP\r\n";
    Str extra;
    for (int i = 0; i < 100; i++)
        extra += '9';
    text += extra;
    text += "\r\n2\r\n";
    TextSource src(text.c_str());
    PackageDescriptor d;
    Str err;
    ASSERT_TRUE(ReadDescriptor(src, &d, &err));
    EXPECT_EQ(d.AppTitle.size(), 127u);
    EXPECT_EQ(d.ExeName, "aaa");  // the title's rest "aaa\r\n" less two characters
    EXPECT_EQ(d.GroupName, "E");
    EXPECT_EQ(d.Publisher, "G");
    EXPECT_EQ(d.ExtraValue1, "P");
    EXPECT_EQ(d.ExtraValue2, extra);
    EXPECT_EQ(d.InfoText, "2\r\n\r\n");

    // A 100-character fifth line is kept whole (no 64-byte field to cut it).
    Str text2("T\r\nE\r\nG\r\nP\r\n");
    text2 += extra;
    text2 += "\r\n2\r\n";
    TextSource src2(text2.c_str());
    PackageDescriptor d2;
    ASSERT_TRUE(ReadDescriptor(src2, &d2, &err));
    EXPECT_EQ(d2.ExtraValue1, extra);
}

TEST(ShellPaths, DefaultDestinationAndExplorerCommand)
{
    EXPECT_EQ(DefaultDestination("C:\\Program Files", "Lumeko"), "C:\\Program Files\\Lumeko");
    EXPECT_EQ(DefaultDestination("C:\\Program Files", "Other Group"), "C:\\Program Files\\Other Group");
    EXPECT_EQ(DefaultDestination("", "Lumeko"), "\\Lumeko");
    EXPECT_EQ(ExplorerCommand("C:\\windows", "C:\\Start Menu\\Programs", "Lumeko"),
              "\"C:\\windows\\explorer.exe\" \"C:\\Start Menu\\Programs\\Lumeko\"");
    EXPECT_EQ(ExplorerCommand("C:\\", "C:\\P\\", "My Group"), "\"C:\\explorer.exe\" \"C:\\P\\My Group\"");
}

}  // namespace
