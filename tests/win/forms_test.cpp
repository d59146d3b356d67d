// forms_test.cpp -- the four windows and start-up, in-process under Wine: the forms are created as the stub
// creates them, their handlers are driven directly, and the runs are a recording stand-in (fake_runs.cpp).
// Each test works in a temporary folder that holds a prepared "install.exe" and is the working directory.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "Unit3.h"
#include "Unit4.h"
#include "fake_runs.h"
#include "pak_format.h"
#include "unit1.h"
#include "unit2.h"

// Lets gtest print a Str inside quotes when an expectation on two Str values fails, so the failure
// message shows the text.
inline void PrintTo(const Str &s, std::ostream *os) { *os << '"' << s.c_str() << '"'; }

namespace {

// Byte buffer used for archives, gzip streams and whole installer files alike.
typedef std::vector<unsigned char> Bytes;

// One package member. Its name is stored as written, with the ".\\" prefix the tests use, and data
// is a std::string so it can hold any bytes.
struct Member {
    std::string name;
    std::string data;
};

// The decompressed package: archive header, then each entry header and its data.
Bytes Archive(const std::vector<Member> &members)
{
    // The buffer starts with the archive header, which records the member count; entries are
    // appended after it.
    Bytes out(PAK_ARCHIVE_HEADER_SIZE);
    pak_make_archive_header(out.data(), "test", (int32_t)members.size());
    for (const Member &m : members) {
        // Each entry header goes at the current end and records, as its data offset, the position
        // just past itself, so the data follows its own header. For example, with an archive
        // header of A bytes and an entry header of E bytes, the first data starts at A+E and the
        // second header at A+E+size1.
        size_t at = out.size();
        out.resize(at + PAK_ENTRY_HEADER_SIZE);
        pak_make_entry_header(out.data() + at, m.name.c_str(), (int32_t)m.data.size(),
                              (int32_t)(at + PAK_ENTRY_HEADER_SIZE));
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    return out;
}

Bytes Gzip(const Bytes &in)
{
    // The stream is zeroed so zalloc, zfree and opaque are null, which tells zlib to use its
    // default allocators.
    z_stream z;
    memset(&z, 0, sizeof z);
    // A windowBits of 31 (15 plus 16) makes deflate write a gzip header and trailer instead of a
    // zlib wrapper; level 9, memLevel 8.
    EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
    // The buffer is sized past deflateBound so that a single Z_FINISH call can complete the
    // stream.
    Bytes out(deflateBound(&z, (uLong)in.size()) + 64);
    z.next_in = const_cast<unsigned char *>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    // The single call must report Z_STREAM_END. A failure is only recorded, and whatever was
    // written is still returned.
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    // Trims the buffer to the bytes actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An installer file: a stand-in image, the payload and the 4-byte payload length.
Bytes Installer(const Bytes &payload)
{
    Bytes out;
    // sizeof counts the terminating NUL, so the image is the text plus one zero byte, and the
    // payload follows directly after it.
    const char image[] = "MZ stand-in for the executable image";
    out.insert(out.end(), image, image + sizeof image);
    out.insert(out.end(), payload.begin(), payload.end());
    // The last four bytes give the payload length, so a reader can find the payload by counting
    // back from the end of the file. An empty payload, as PrepareUninstaller writes, stores 0.
    unsigned char t[4];
    pak_put_u32(t, (uint32_t)payload.size());
    out.insert(out.end(), t, t + 4);
    return out;
}

// The ASSERT inside this void helper ends only the helper, not the calling test.
void WriteFile(const char *name, const Bytes &data)
{
    FILE *f = fopen(name, "wb");
    ASSERT_TRUE(f != nullptr) << name;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

// True only for an existing non-directory, so a directory named install.pak does not count as the
// file.
bool FileExists(const char *name)
{
    DWORD a = GetFileAttributesA(name);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Returns an empty buffer when the file cannot be opened, so a comparison with a payload fails
// instead of crashing.
Bytes ReadAll(const char *name)
{
    Bytes out;
    FILE *f = fopen(name, "rb");
    if (!f)
        return out;
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back((unsigned char)c);
    fclose(f);
    return out;
}

// Returns "" when the key cannot be opened. The size passed leaves the last byte of the zeroed
// buffer unwritten, so the result stays terminated. A missing value leaves the buffer all zeros
// and also gives "".
std::string RegString(HKEY root, const char *path, const char *name)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    char buf[1024] = {0};
    DWORD size = sizeof buf - 1;
    RegQueryValueExA(key, name, nullptr, nullptr, (BYTE *)buf, &size);
    RegCloseKey(key);
    return buf;
}

const char kLumekoDescriptor[] =
    "Lumeko Player\r\nlumeko.exe\r\nLumeko\r\nPelvanor Ltd\r\n3\r\n1\r\nPlays music.\r\n";
// Per-user key whose "Programs" value gives the Start-menu folder that the completion dialog's Ok
// opens.
const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// What the hooks saw.
struct Seen {
    // Every call each hook received, in order. SetUp clears all of it.
    std::vector<int> exits;
    std::vector<std::string> boxes;
    std::vector<UINT> boxStyles;
    std::vector<std::string> commands;
    // What every recorded message box returns; a test sets it to pick the user's answer.
    int boxAnswer = IDOK;
} g_seen;

// The endProgram hook only records the code and returns, so the test process keeps running after a
// handler ends the program.
void RecordExit(int code) { g_seen.exits.push_back(code); }

int WINAPI RecordBox(HWND, LPCSTR text, LPCSTR, UINT style)
{
    // A null text is recorded as "". The style is kept at the same index, so boxes[i] and
    // boxStyles[i] belong together.
    g_seen.boxes.push_back(text ? text : "");
    g_seen.boxStyles.push_back(style);
    return g_seen.boxAnswer;
}

UINT WINAPI RecordExec(LPCSTR command, UINT)
{
    g_seen.commands.push_back(command);
    // Returns a value above 31, which WinExec callers take as success.
    return 33;
}

class FormsTest : public ::testing::Test {
protected:
    // Order matters. The fixture enters a fresh folder, resets start-up state, installs the hooks
    // and clears the records, and only then builds the application and forms. That way anything
    // the forms do at creation goes through the hooks.
    void SetUp() override
    {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        GetCurrentDirectoryA(sizeof oldDir_, oldDir_);
        // The serial counts every SetUp in the process, including the ones the looping tests call
        // themselves, so each case gets a fresh folder.
        static int serial = 0;
        dir_ = std::string(temp) + "forms_test_" + std::to_string(GetCurrentProcessId()) + "_" +
               std::to_string(++serial);
        CreateDirectoryA(dir_.c_str(), nullptr);
        ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));

        ResetStartupState();
        Hooks.endProgram = &RecordExit;
        Hooks.messageBox = &RecordBox;
        Hooks.winExec = &RecordExec;
        g_seen = Seen();
        g_fakeRuns.Reset();
        app_ = new TApplication;
        app_->Initialize();
        CreateInstallerForms(*app_);
        // A null ErrorText means the forms were created; otherwise its text is streamed into the
        // failure.
        ASSERT_EQ(nullptr, app_->ErrorText()) << app_->ErrorText();
    }

    // Tests also call TearDown and SetUp themselves to restart between cases. The application is
    // freed first, and the test leaves the folder before deleting it, because Windows cannot
    // remove a process's current directory.
    void TearDown() override
    {
        delete app_;
        app_ = nullptr;
        ResetStartupState();
        SetCurrentDirectoryA(oldDir_);
        std::string pattern = dir_ + "\\*";
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string p = dir_ + "\\" + fd.cFileName;
                // Only one level is cleaned: files are deleted and subdirectories removed, so an
                // empty "sub" or a directory named install.pak goes. Removing "." and ".." simply
                // fails.
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryA(p.c_str());
                else
                    DeleteFileA(p.c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryA(dir_.c_str());
    }

    // Writes install.exe with a package holding install.dat = descriptor (and the members given).
    void PrepareInstaller(const char *descriptor, std::vector<Member> more = {})
    {
        std::vector<Member> members;
        // A null descriptor leaves install.dat out of the package entirely.
        if (descriptor)
            members.push_back({".\\install.dat", descriptor});
        members.insert(members.end(), more.begin(), more.end());
        // The compressed payload is kept so a test can compare it byte for byte with install.pak.
        payload_ = Gzip(Archive(members));
        WriteFile("install.exe", Installer(payload_));
    }

    // An uninstaller is the same layout with an empty payload: the image followed by a length of
    // 0.
    void PrepareUninstaller() { WriteFile("install.exe", Installer(Bytes())); }

    // The splash timer's event, which shows the backdrop and so runs start-up.
    void HandOver() { Form2->Timer1Timer(Form2->Timer1); }

    TApplication *app_ = nullptr;
    std::string dir_;
    char oldDir_[MAX_PATH];
    Bytes payload_;
};

// Converts the control's screen rectangle into its parent's client coordinates. Passing two points
// maps both corners of the RECT.
RECT ClientRectOf(TControl *c)
{
    RECT r;
    GetWindowRect(c->Handle(), &r);
    MapWindowPoints(nullptr, GetParent(c->Handle()), (POINT *)&r, 2);
    return r;
}

// Class name of the window, truncated to 63 characters.
std::string ClassOf(HWND h)
{
    char buf[64] = {0};
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

TEST_F(FormsTest, LayoutAtNinetySixDpi)
{
    {
        ScopedGetDC dc(nullptr);
        // Every pixel position below holds only at 96 DPI. The DC is released at the end of this
        // block, before any skip.
        if (GetDeviceCaps(dc.get(), LOGPIXELSX) != 96)
            GTEST_SKIP() << "the display is not at 96 DPI";
    }
    // Expected client size and frame styles per form. No form may have minimize or maximize boxes
    // or a sizing frame.
    struct FormCase {
        TForm *form;
        const char *caption;
        int cw, ch;
        bool topmost, sysmenu, caption_bar;
    } forms[] = {
        {Form2, "Pelvanor", 336, 77, false, false, true},
        {Form3, "Install", 439, 85, true, true, true},
        {Form4, "Completed", 362, 157, true, true, true},
    };
    for (const FormCase &f : forms) {
        SCOPED_TRACE(f.caption);
        EXPECT_EQ(f.form->Caption(), f.caption);
        EXPECT_EQ(WindowText(f.form->Handle()), f.caption);
        EXPECT_EQ(f.cw, f.form->ClientWidth());
        EXPECT_EQ(f.ch, f.form->ClientHeight());
        LONG style = GetWindowLongA(f.form->Handle(), GWL_STYLE);
        LONG ex = GetWindowLongA(f.form->Handle(), GWL_EXSTYLE);
        EXPECT_EQ(f.topmost, (ex & WS_EX_TOPMOST) != 0);
        EXPECT_EQ(f.sysmenu, (style & WS_SYSMENU) != 0);
        EXPECT_EQ(0, style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
        EXPECT_EQ(f.caption_bar, (style & WS_CAPTION) == WS_CAPTION);
    }
    EXPECT_EQ(Form1->Caption(), "Pelvanor");
    EXPECT_EQ(0, GetWindowLongA(Form1->Handle(), GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME | WS_BORDER));

    struct ControlCase {
        TControl *c;
        const char *cls;
        int x, y, w, h;  // w, h 0: sized to its text
        const char *text;
        bool enabled;
    } controls[] = {
        {Form2->Label1, "Static", 8, 8, 0, 0, "Preparing Installer...", true},
        {Form2->CancelInstall, "Button", 248, 48, 81, 25, "Cancel", true},
        {Form3->Label1, "Static", 8, 0, 0, 0, "Destination path:", true},
        {Form3->InstallPath, "Edit", 8, 16, 329, 21, "", true},
        {Form3->CurrentFile, "Static", 8, 40, 0, 0, "File:", true},
        {Form3->ProgressBar1, "msctls_progress32", 8, 56, 329, 17, "", true},
        {Form3->Button3, "Button", 344, 8, 89, 25, "Browse", true},
        {Form3->Button1, "Button", 344, 32, 89, 25, "Install", false},
        {Form3->Button2, "Button", 344, 56, 89, 25, "Cancel", true},
        {Form4->Label1, "Static", 8, 8, 0, 0, "", true},
        {Form4->Button1, "Button", 8, 128, 345, 25, "Ok", true},
        {Form1->AppInfo, "Static", 16, 80, 0, 0, "", true},
    };
    // Each control is checked for its class, position, size (when w is non-zero), text and enabled
    // state. Install starts out disabled.
    for (const ControlCase &c : controls) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(c.c->Handle() != nullptr);
        EXPECT_EQ(c.cls, ClassOf(c.c->Handle()));
        RECT r = ClientRectOf(c.c);
        EXPECT_EQ(c.x, r.left);
        EXPECT_EQ(c.y, r.top);
        if (c.w) {
            EXPECT_EQ(c.w, r.right - r.left);
            EXPECT_EQ(c.h, r.bottom - r.top);
        }
        EXPECT_EQ(WindowText(c.c->Handle()), c.text);
        EXPECT_EQ(c.enabled, IsWindowEnabled(c.c->Handle()) != 0);
    }
    // Labels size themselves to their text: one 13-pixel line of "MS Sans Serif" 8 pt.
    RECT r = ClientRectOf(Form3->Label1);
    EXPECT_EQ(13, r.bottom - r.top);
    // A width above 40 only shows that the label grew to fit its text.
    EXPECT_GT(r.right - r.left, 40);

    // The title labels have no window: the backdrop paints them, Tahoma 48 pixels, at one-pixel offsets.
    TLabel *titles[] = {Form1->AppName1, Form1->AppName3, Form1->AppName2};
    // The offsets differ by one pixel: the white title at 14, silver at 15 and the dark one at 16.
    // Silver therefore covers both, with white showing up-left and dark down-right.
    int at[] = {16, 14, 15};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nullptr, titles[i]->Handle());
        EXPECT_EQ(at[i], titles[i]->Left());
        EXPECT_EQ(at[i], titles[i]->Top());
        EXPECT_EQ(titles[i]->Caption(), "Application Name");
        EXPECT_EQ(titles[i]->Font.Name, "Tahoma");
        EXPECT_EQ(-48, titles[i]->Font.Height);
        EXPECT_EQ(ANSI_CHARSET, titles[i]->Font.Charset);
    }
    EXPECT_EQ(clWindowText, Form1->AppName1->Font.Color);
    EXPECT_EQ(clWhite, Form1->AppName3->Font.Color);
    EXPECT_EQ(clSilver, Form1->AppName2->Font.Color);

    // Tab order of the install dialog: the edit, Install, Cancel, (progress bar), Browse; the edit first.
    std::vector<HWND> stops;
    // Child windows are walked in Z order, which is the tab order, keeping those with WS_TABSTOP.
    // The progress bar has none, so four stops remain.
    for (HWND c = GetWindow(Form3->Handle(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetWindowLongA(c, GWL_STYLE) & WS_TABSTOP)
            stops.push_back(c);
    std::vector<HWND> want = {Form3->InstallPath->Handle(), Form3->Button1->Handle(), Form3->Button2->Handle(),
                              Form3->Button3->Handle()};
    EXPECT_EQ(want, stops);
    EXPECT_EQ(Form3->OpenDialog1->FileName, "lumeko");
    EXPECT_EQ(0, Form3->ProgressBar1->Min());
    EXPECT_EQ(100, Form3->ProgressBar1->Max());
    EXPECT_EQ(1000, Form2->Timer1->Interval());
    EXPECT_TRUE(Form2->Timer1->Running());
    // The splash is the main form until the timer hands over.
    EXPECT_EQ(Form2, app_->MainForm);
}

TEST_F(FormsTest, InstallModeStartupAndCancel)
{
    PrepareInstaller(kLumekoDescriptor, {{".\\lumeko.exe", "program"}});
    HandOver();

    // The hand-over happens once: splash hidden, timer stopped, backdrop and install dialog up.
    EXPECT_FALSE(Form2->Showing());
    // An interval of 0 with the timer stopped means the timer cannot fire a second hand-over.
    EXPECT_EQ(0, Form2->Timer1->Interval());
    EXPECT_FALSE(Form2->Timer1->Running());
    EXPECT_TRUE(Form1->Showing());
    EXPECT_TRUE(Form3->Showing());
    EXPECT_TRUE(IsZoomed(Form1->Handle()));
    // The maximised backdrop spans at least the full-screen client width.
    EXPECT_GE(Form1->ClientWidth(), GetSystemMetrics(SM_CXFULLSCREEN));

    // The title labels keep the line end; the dialog's caption does not.
    EXPECT_EQ(Form1->AppName1->Caption(), "Lumeko Player\r\n");
    EXPECT_EQ(Form1->AppName2->Caption(), "Lumeko Player\r\n");
    EXPECT_EQ(Form1->AppName3->Caption(), "Lumeko Player\r\n");
    EXPECT_EQ(WindowText(Form3->Handle()), "Lumeko Player");
    // The information text doubles each line end: "Plays music.\r\n" in the descriptor becomes
    // "Plays music.\r\n\r\n".
    EXPECT_EQ(WindowText(Form1->AppInfo->Handle()), "Plays music.\r\n\r\n");
    EXPECT_EQ(Descriptor.ExeName, "lumeko.exe");
    EXPECT_EQ(Descriptor.GroupName, "Lumeko");
    EXPECT_EQ(Descriptor.Publisher, "Pelvanor Ltd");

    EXPECT_EQ(WindowText(Form3->Button1->Handle()), "Install");
    EXPECT_TRUE(IsWindowEnabled(Form3->Button1->Handle()));
    EXPECT_TRUE(IsWindowEnabled(Form3->Button3->Handle()));
    EXPECT_TRUE(IsWindowEnabled(Form3->InstallPath->Handle()));
    std::string programFiles =
        RegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
    ASSERT_FALSE(programFiles.empty());
    // The default destination is ProgramFilesDir, a backslash and the group name, read from the
    // same registry value.
    EXPECT_EQ(WindowText(Form3->InstallPath->Handle()), (programFiles + "\\Lumeko").c_str());
    EXPECT_EQ(GetFocus(), Form3->InstallPath->Handle());

    // The payload lies in install.pak, byte for byte, and is the open package.
    EXPECT_EQ(payload_, ReadAll("install.pak"));
    ASSERT_TRUE(PakArchive != nullptr);
    // Two members: install.dat and lumeko.exe.
    EXPECT_EQ(2, PakArchive->count);
    EXPECT_EQ(0, UninstallMode);

    HandOver();  // a late timer event changes nothing
    EXPECT_FALSE(Form2->Showing());
    // Neither hand-over raised a message box.
    EXPECT_TRUE(g_seen.boxes.empty());

    // Cancel closes the backdrop: package closed, install.pak deleted, exit code 0.
    Form3->Button2->Click();
    // Exactly one exit, with code 0.
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);
    EXPECT_EQ(nullptr, PakArchive);
    EXPECT_FALSE(FileExists("install.pak"));
}

TEST_F(FormsTest, DescriptorVariantsAndDestination)
{
    struct Case {
        const char *descriptor;
        const char *arg;
        const char *title, *caption, *info, *dest;  // dest: after ProgramFilesDir, or the whole text with an arg
    } cases[] = {
        // exactly six lines: no information text
        {"T\r\nt.exe\r\nLumeko\r\nP\r\n1\r\n2\r\n", "", "T\r\n", "T", "", "\\Lumeko"},
        // the destination follows the group name
        {"Other\r\no.exe\r\nOther Apps\r\nP\r\n1\r\n2\r\nA\r\n\r\n", "", "Other\r\n", "Other",
         "A\r\n\r\n\r\n\r\n", "\\Other Apps"},
        // an argument replaces the destination verbatim, quotes and trailing space included
        {kLumekoDescriptor, "\"D:\\My Apps\\X\" ", "Lumeko Player\r\n", "Lumeko Player", "Plays music.\r\n\r\n",
         "\"D:\\My Apps\\X\" "},
    };
    std::string programFiles =
        RegString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
    // Each case restarts the fixture. CommandLinePath is set after SetUp, which resets start-up
    // state, and before HandOver, where start-up reads it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.descriptor);
        TearDown();
        SetUp();
        PrepareInstaller(c.descriptor);
        CommandLinePath = c.arg;
        HandOver();
        EXPECT_TRUE(g_seen.boxes.empty());
        EXPECT_EQ(Form1->AppName2->Caption(), c.title);
        EXPECT_EQ(Form3->Caption(), c.caption);
        EXPECT_EQ(Form1->AppInfo->Caption(), c.info);
        // With an argument, the expected text is c.dest alone; otherwise ProgramFilesDir is put in
        // front of it.
        std::string dest = c.arg[0] ? c.dest : programFiles + c.dest;
        EXPECT_EQ(Form3->InstallPath->Text(), dest.c_str());
    }
}

TEST_F(FormsTest, UninstallModeStartupAndClose)
{
    // An empty payload plus a path argument gives uninstall mode: no package opens and no
    // install.pak is written.
    PrepareUninstaller();
    CommandLinePath = "C:\\Apps\\Lumeko\\";
    HandOver();
    EXPECT_TRUE(g_seen.boxes.empty());
    EXPECT_EQ(1, UninstallMode);
    EXPECT_EQ(nullptr, PakArchive);
    EXPECT_EQ(WindowText(Form3->Button1->Handle()), "Uninstall");
    EXPECT_TRUE(IsWindowEnabled(Form3->Button1->Handle()));
    EXPECT_FALSE(IsWindowEnabled(Form3->Button3->Handle()));
    EXPECT_FALSE(IsWindowEnabled(Form3->InstallPath->Handle()));
    EXPECT_EQ(WindowText(Form3->InstallPath->Handle()), "C:\\Apps\\Lumeko\\");
    EXPECT_EQ(Form1->AppName1->Caption(), "Uninstall software");
    EXPECT_EQ(Form1->AppName3->Caption(), "Uninstall software");
    // With no descriptor read, the dialog keeps its "Install" caption and the titles show fixed
    // text.
    EXPECT_EQ(WindowText(Form3->Handle()), "Install");
    EXPECT_EQ(WindowText(Form1->AppInfo->Handle()), "");
    EXPECT_FALSE(FileExists("install.pak"));

    // The install dialog's close button ends the program through the backdrop.
    SendMessageA(Form3->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);
}

TEST_F(FormsTest, BadPackagesEndWithAMessageAndLeaveNothing)
{
    std::string desc = kLumekoDescriptor;
    Bytes good = Gzip(Archive({{".\\install.dat", desc}, {".\\a.txt", "aaaa"}}));
    Bytes corrupt = good;
    // Flipping two bytes in the middle of the gzip stream makes decompression or its check fail.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // Only the first half of the stream, so it ends early.
    Bytes cut(good.begin(), good.begin() + good.size() / 2);
    Bytes longPayload = Installer(good);
    // The trailer now claims the whole file size N as the payload length, but a payload of N bytes
    // plus the 4-byte trailer would need N+4, so the start lies before the file.
    pak_put_u32(longPayload.data() + longPayload.size() - 4, (uint32_t)longPayload.size());

    // says is a fragment the single message box must contain for that case.
    struct Case {
        const char *what;
        Bytes file;
        const char *says;
    } cases[] = {
        {"corrupt", Installer(corrupt), "damaged"},
        {"cut short", Installer(cut), "damaged"},
        {"unsafe name", Installer(Gzip(Archive({{".\\install.dat", desc}, {"..\\evil.txt", "x"}}))), "unsafe"},
        {"no descriptor", Installer(Gzip(Archive({{".\\a.txt", "aaaa"}}))), "install.dat"},
        {"five lines", Installer(Gzip(Archive({{".\\install.dat", "T\r\nE\r\nG\r\nP\r\n1\r\n"}}))), "six"},
        {"length past the start", longPayload, "damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        WriteFile("install.exe", c.file);
        // A loose install.dat beside the installer must not stand in for a missing member.
        WriteFile("install.dat", Bytes(desc.begin(), desc.end()));
        HandOver();
        // Every case must show exactly one box, exit with EXIT_DAMAGED, and leave neither
        // install.pak nor an open package.
        ASSERT_EQ(1u, g_seen.boxes.size());
        EXPECT_NE(std::string::npos, g_seen.boxes[0].find(c.says)) << g_seen.boxes[0];
        EXPECT_EQ(std::vector<int>{EXIT_DAMAGED}, g_seen.exits);
        EXPECT_FALSE(FileExists("install.pak"));
        EXPECT_EQ(nullptr, PakArchive);
    }
}

TEST_F(FormsTest, ReadsThePayloadInPlaceWhenInstallPakCannotBeWritten)
{
    PrepareInstaller(kLumekoDescriptor, {{".\\lumeko.exe", "program"}});
    // Start-up cannot create the file here, so it must still open the package from install.exe
    // itself.
    ASSERT_TRUE(CreateDirectoryA("install.pak", nullptr));  // blocks the file, as a read-only medium would
    HandOver();
    EXPECT_TRUE(g_seen.boxes.empty()) << (g_seen.boxes.empty() ? "" : g_seen.boxes[0]);
    ASSERT_TRUE(PakArchive != nullptr);
    // Opening succeeded with no recorded error, and both members are listed.
    EXPECT_EQ(PAK_OK, pak_error(PakArchive, nullptr));
    EXPECT_EQ(2, PakArchive->count);
    EXPECT_EQ(Form3->Caption(), "Lumeko Player");
    // The members read from the image itself.
    _PAKENTRY *h = pak_fopen(PakArchive, ".\\lumeko.exe", "rb");
    ASSERT_TRUE(h != nullptr);
    // The zeroed buffer terminates the 7 bytes read, so EXPECT_STREQ can compare them.
    char buf[16] = {0};
    EXPECT_EQ(7, pak_fread(PakArchive, h, buf, 7));
    EXPECT_STREQ("program", buf);
    pak_fclose(h);
}

TEST_F(FormsTest, SplashCancelEndsAtOnceWithoutUnpacking)
{
    PrepareInstaller(kLumekoDescriptor);
    // Clicked before any timer event: the program ends with 0, nothing is unpacked, and the
    // backdrop never appears.
    Form2->CancelInstall->Click();
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);
    EXPECT_FALSE(FileExists("install.pak"));
    EXPECT_FALSE(Form1->Showing());
}

TEST_F(FormsTest, InstallButtonHandsOverAndShowsTheResult)
{
    PrepareInstaller(kLumekoDescriptor);
    HandOver();
    Form3->InstallPath->SetText("C:\\Apps\\Lumeko");
    // These values are played back by the fake run in this order: current file, progress maximum,
    // progress, then the retry question.
    g_fakeRuns.currentFile = ".\\lang\\english.txt";
    g_fakeRuns.progressMax = 3;
    g_fakeRuns.progress = 2;
    g_fakeRuns.retryQuestion = "C:\\Apps\\Lumeko\\a.txt cannot be written: disk full";
    g_fakeRuns.message = "Installation completed.";
    // The box answers Retry, so AskRetry reports true and the fake stores 1 in retryAnswer.
    g_seen.boxAnswer = IDRETRY;
    Form3->Button1->Click();

    EXPECT_EQ(1, g_fakeRuns.installCalls);
    EXPECT_EQ(0, g_fakeRuns.uninstallCalls);
    EXPECT_EQ(g_fakeRuns.installPath, "C:\\Apps\\Lumeko");
    // The run receives the same open package pointer that start-up holds.
    EXPECT_EQ(PakArchive, g_fakeRuns.archive);
    EXPECT_EQ(g_fakeRuns.exeName, "lumeko.exe");
    EXPECT_EQ(g_fakeRuns.groupName, "Lumeko");
    EXPECT_EQ(g_fakeRuns.displayName, "Lumeko Player");
    EXPECT_EQ(g_fakeRuns.publisher, "Pelvanor Ltd");
    // The image path is the installer's name relative to the working folder.
    EXPECT_EQ(g_fakeRuns.imagePath, "install.exe");

    // All three buttons stay disabled after the run.
    for (TButton *b : {Form3->Button1, Form3->Button2, Form3->Button3})
        EXPECT_FALSE(IsWindowEnabled(b->Handle()));
    EXPECT_EQ(WindowText(Form3->CurrentFile->Handle()), ".\\lang\\english.txt");
    // PBM_GETRANGE with FALSE returns the upper limit, so 3 is the maximum the run set.
    EXPECT_EQ(3, (int)SendMessageA(Form3->ProgressBar1->Handle(), PBM_GETRANGE, FALSE, 0));
    EXPECT_EQ(2, (int)SendMessageA(Form3->ProgressBar1->Handle(), PBM_GETPOS, 0, 0));
    ASSERT_EQ(1u, g_seen.boxes.size());
    EXPECT_EQ(g_fakeRuns.retryQuestion, g_seen.boxes[0]);
    // The retry question is shown as an error box with Retry and Cancel.
    EXPECT_EQ((UINT)(MB_RETRYCANCEL | MB_ICONERROR), g_seen.boxStyles[0]);
    EXPECT_EQ(1, g_fakeRuns.retryAnswer);

    EXPECT_TRUE(Form4->Showing());
    EXPECT_EQ(WindowText(Form4->Label1->Handle()), "Installation completed.");

    // Ok opens the Start-menu folder with Explorer by its full path, then ends the program.
    std::string programs = RegString(HKEY_CURRENT_USER, kShellFolders, "Programs");
    ASSERT_FALSE(programs.empty());
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    Form4->Button1->Click();
    ASSERT_EQ(1u, g_seen.commands.size());
    // Both parts are quoted. With the Windows folder C:\Windows, the command would read
    // "C:\Windows\explorer.exe" followed by the quoted Programs path with \Lumeko appended.
    EXPECT_EQ("\"" + std::string(windows) + "\\explorer.exe\" \"" + programs + "\\Lumeko\"", g_seen.commands[0]);
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);
    EXPECT_FALSE(FileExists("install.pak"));
}

TEST_F(FormsTest, OkStartsNoExplorerAfterAFailedRunOrUninstallOrWithoutProgramsFolder)
{
    // A failed run: its status is the exit code, and there is no folder to open.
    PrepareInstaller(kLumekoDescriptor);
    HandOver();
    // The run's status becomes the program's exit code on Ok.
    g_fakeRuns.status = EXIT_RUN_FAILED;
    g_fakeRuns.message = "Installation failed.";
    Form3->Button1->Click();
    EXPECT_EQ(WindowText(Form4->Label1->Handle()), "Installation failed.");
    Form4->Button1->Click();
    EXPECT_TRUE(g_seen.commands.empty());
    EXPECT_EQ(std::vector<int>{EXIT_RUN_FAILED}, g_seen.exits);

    // Uninstall mode: the run gets the edit's text; Ok only ends the program.
    TearDown();
    SetUp();
    PrepareUninstaller();
    CommandLinePath = "C:\\Apps\\X\\";
    HandOver();
    g_fakeRuns.message = "Uninstall has been completed.";
    Form3->Button1->Click();
    EXPECT_EQ(1, g_fakeRuns.uninstallCalls);
    // In uninstall mode the fake records the uninstall path in installPath.
    EXPECT_EQ(g_fakeRuns.installPath, "C:\\Apps\\X\\");
    EXPECT_TRUE(Form4->Showing());
    Form4->Button1->Click();
    EXPECT_TRUE(g_seen.commands.empty());
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);

    // The "Programs" value cannot be read: no Explorer (the value is put back afterwards).
    TearDown();
    SetUp();
    std::string programs = RegString(HKEY_CURRENT_USER, kShellFolders, "Programs");
    PrepareInstaller(kLumekoDescriptor);
    HandOver();
    Form3->Button1->Click();
    HKEY key;
    // The value is deleted only between the run and Ok, and restored right after Ok. This happens
    // before the expectations, so a failed EXPECT cannot leave it deleted.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key));
    RegDeleteValueA(key, "Programs");
    Form4->Button1->Click();
    RegSetValueExA(key, "Programs", 0, REG_SZ, (const BYTE *)programs.c_str(), (DWORD)programs.size() + 1);
    RegCloseKey(key);
    EXPECT_TRUE(g_seen.commands.empty());
    EXPECT_EQ(std::vector<int>{0}, g_seen.exits);
}

TEST_F(FormsTest, CompletionDialogCloseButtonOnlyHidesIt)
{
    PrepareInstaller(kLumekoDescriptor);
    HandOver();
    Form3->Button1->Click();
    ASSERT_TRUE(Form4->Showing());
    // WM_CLOSE only hides the completion dialog: there is no exit, and the backdrop and install
    // dialog stay up.
    SendMessageA(Form4->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(Form4->Showing());
    EXPECT_TRUE(g_seen.exits.empty());
    EXPECT_TRUE(Form1->Showing());
    EXPECT_TRUE(Form3->Showing());
}

TEST_F(FormsTest, EmbossedTitlePaintsSilverOverWhiteOverDark)
{
    Form1->SetTitleLabels("MMMM");
    const int w = 400, h = 100;
    ScopedGetDC screen(nullptr);
    ScopedMemDC mem(screen.get());
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height makes the DIB top-down, so row 0 is the top and px[y * w + x] addresses
    // pixel (x, y).
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    ScopedGdiObject<HBITMAP> bmp(CreateDIBSection(mem.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(bmp.get() != nullptr);
    {
        ScopedSelectObject sel(mem.get(), bmp.get());
        Form1->PaintTo(mem.get());
        // Flushes pending GDI drawing before the bits are read.
        GdiFlush();
    }
    // Pixels in the background face colour are skipped; only the three title colours are counted.
    const COLORREF dark = ColorToRGB(clWindowText), face = ColorToRGB(clBtnFace);
    int silver = 0, white = 0, darkCount = 0;
    int firstSum = 1 << 30, lastSum = -1;
    COLORREF first = 0, last = 0;
    const DWORD *px = (const DWORD *)bits;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            DWORD v = px[y * w + x];
            // The DIB pixel is 0x00RRGGBB; it is rebuilt as a COLORREF so it can be compared with
            // RGB values.
            COLORREF c = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            if (c == face)
                continue;
            if (c == RGB(192, 192, 192))
                silver++;
            else if (c == RGB(255, 255, 255))
                white++;
            else if (c == dark)
                darkCount++;
            else
                continue;  // edge shades of smoothed glyphs
            // The smallest x+y marks the pixel nearest the top-left and the largest the one
            // nearest the bottom-right. For example, (2,3) with sum 5 comes before (4,4) with sum
            // 8. Ties keep the first pixel found in row order.
            if (x + y < firstSum) {
                firstSum = x + y;
                first = c;
            }
            if (x + y > lastSum) {
                lastSum = x + y;
                last = c;
            }
        }
    // The silver face lies on top and shows most; the white edge sticks out up-left, the dark one down-right.
    EXPECT_GT(silver, white);
    EXPECT_GT(silver, darkCount);
    EXPECT_GT(white, 0);
    EXPECT_GT(darkCount, 0);
    // Drawn at offsets 14, 15 and 16, the white copy reaches furthest up-left and the dark copy
    // furthest down-right.
    EXPECT_EQ(RGB(255, 255, 255), first);
    EXPECT_EQ(dark, last);
}

}  // namespace

namespace {

// Plays the user at the file-open dialog from a second thread: waits for the dialog of this process, types a
// name when one is given, then presses the button.
struct DialogUser {
    std::string typed;  // empty: keep the name the dialog starts with
    int button;         // IDOK or IDCANCEL
    // Set by the user thread once the dialog is found; read by the test after the thread has
    // finished.
    bool sawDialog = false;
};

// EnumWindows callback. It stops at the first visible window of this process with the standard
// dialog class "#32770", returning FALSE after storing its handle through lp.
BOOL CALLBACK FindOwnDialog(HWND hwnd, LPARAM lp)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[32] = {0};
    GetClassNameA(hwnd, cls, sizeof cls);
    if (pid == GetCurrentProcessId() && strcmp(cls, "#32770") == 0 && IsWindowVisible(hwnd)) {
        *(HWND *)lp = hwnd;
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI PlayDialogUser(void *arg)
{
    DialogUser *u = (DialogUser *)arg;
    HWND dlg = nullptr;
    // Polls every 25 ms, up to 400 times (about ten seconds), which is within the test's 15-second
    // wait. It returns 1 if no dialog appears.
    for (int i = 0; i < 400 && !dlg; i++) {
        Sleep(25);
        EnumWindows(FindOwnDialog, (LPARAM)&dlg);
    }
    if (!dlg)
        return 1;
    u->sawDialog = true;
    Sleep(200);  // let the dialog finish filling its folder view
    if (!u->typed.empty()) {
        HWND name = GetDlgItem(dlg, 0x47c);  // the file-name combo box (cmb13), else the edit (edt1)
        if (!name)
            name = GetDlgItem(dlg, 0x480);
        SendMessageA(name, WM_SETTEXT, 0, (LPARAM)u->typed.c_str());
    }
    // Posted rather than sent, so this thread does not block on the dialog's thread. The click
    // closes the modal dialog and lets Browse's Click return.
    PostMessageA(GetDlgItem(dlg, u->button), BM_CLICK, 0, 0);
    return 0;
}

TEST_F(FormsTest, BrowseTakesTheChosenPathAndKeepsTheWorkingDirectory)
{
    PrepareInstaller(kLumekoDescriptor);
    HandOver();
    std::string before = WindowText(Form3->InstallPath->Handle()).c_str();
    ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
    char cwd[MAX_PATH];
    // The working directory must be the same after every Browse.
    GetCurrentDirectoryA(sizeof cwd, cwd);

    struct Case {
        const char *what;
        std::string typed;
        int button;
        std::string expect;
    } cases[] = {
        {"cancelled", "", IDCANCEL, before},
        {"default name in the working folder", "", IDOK, dir_ + "\\lumeko"},
        {"a name in another folder", dir_ + "\\sub\\lumeko", IDOK, dir_ + "\\sub\\lumeko"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DialogUser user;
        user.typed = c.typed;
        user.button = c.button;
        // The user thread starts before the click, because Click runs the modal dialog and returns
        // only once the dialog closes.
        HANDLE t = CreateThread(nullptr, 0, PlayDialogUser, &user, 0, nullptr);
        Form3->Button3->Click();
        WaitForSingleObject(t, 15000);
        CloseHandle(t);
        EXPECT_TRUE(user.sawDialog);
        EXPECT_EQ(WindowText(Form3->InstallPath->Handle()), c.expect.c_str());
        char now[MAX_PATH];
        GetCurrentDirectoryA(sizeof now, now);
        EXPECT_STREQ(cwd, now);
    }
}

}  // namespace
