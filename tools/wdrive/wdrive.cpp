// wdrive.cpp -- drives the windows of another program from outside, as a user (or a screen reader) sees them:
// finds top-level windows by caption, reads and sets the texts of their controls and presses buttons.
//
//   wdrive list                                   visible top-level windows: caption, class, process id
//   wdrive wait CAPTION [TIMEOUT_MS]              waits for a visible window so captioned, then dumps it
//   wdrive gone CAPTION [TIMEOUT_MS]              waits until no visible window bears the caption
//   wdrive dump CAPTION                           the window and its controls, one line each (see Dump)
//   wdrive text CAPTION [CLASS INDEX | ID]        prints the text of the window or of one control, as it is
//   wdrive settext CAPTION (CLASS INDEX | ID) TEXT
//   wdrive click CAPTION BUTTON [TIMEOUT_MS]      presses the enabled button whose text (without &) is BUTTON,
//                                                 waiting for it up to TIMEOUT_MS (default 0)
//   wdrive close CAPTION                          asks the window to close (WM_CLOSE)
//   wdrive run COMMANDLINE                        starts a program with exactly this command line (quotes
//                                                 and all), waits for it and exits with its exit code
//
// Exit codes: 0 done, 1 window or control not found (or timeout), 2 the button is disabled, 64 bad usage.
// Buttons are pressed with a posted BM_CLICK, so wdrive never waits for the handler the press runs.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int kMaxText = 65536;

struct Found {
    const char *caption;
    const char *button;  // when set, only a window holding an enabled-or-not button with this text counts
    HWND hwnd;
};

// Returns a window's text (static storage, valid until the next call).
const char *TextOf(HWND h)
{
    static char buf[kMaxText];
    buf[0] = 0;
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &len))
        return buf;
    DWORD_PTR got = 0;
    SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG, 2000, &got);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// Returns a top-level window's caption without sending it a message (a busy program does not block the search).
const char *CaptionOf(HWND h)
{
    static char buf[1024];
    buf[0] = 0;
    GetWindowTextA(h, buf, sizeof buf);
    return buf;
}

const char *ClassOf(HWND h)
{
    static char buf[256];
    buf[0] = 0;
    GetClassNameA(h, buf, sizeof buf);
    return buf;
}

// True when text equals want once the & accelerator marks are taken out of text.
bool SameButtonText(const char *text, const char *want)
{
    char plain[1024];
    size_t n = 0;
    for (const char *p = text; *p && n + 1 < sizeof plain; p++) {
        if (*p == '&' && p[1] != '&')
            continue;
        if (*p == '&')
            p++;
        plain[n++] = *p;
    }
    plain[n] = 0;
    return strcmp(plain, want) == 0;
}

struct ChildSearch {
    const char *cls;  // class to match (null: any)
    int index;        // n-th match wanted
    int id;           // control id to match (when cls is null)
    const char *button;
    HWND hwnd;
};

BOOL CALLBACK FindChild(HWND h, LPARAM lp)
{
    ChildSearch *s = (ChildSearch *)lp;
    if (GetParent(h) == nullptr)
        return TRUE;
    if (s->button) {
        if (lstrcmpiA(ClassOf(h), "Button") == 0 && SameButtonText(TextOf(h), s->button)) {
            s->hwnd = h;
            return FALSE;
        }
        return TRUE;
    }
    if (s->cls) {
        if (lstrcmpiA(ClassOf(h), s->cls) == 0 && s->index-- == 0) {
            s->hwnd = h;
            return FALSE;
        }
        return TRUE;
    }
    if (GetDlgCtrlID(h) == s->id) {
        s->hwnd = h;
        return FALSE;
    }
    return TRUE;
}

HWND FindButton(HWND top, const char *text)
{
    ChildSearch s = {nullptr, 0, 0, text, nullptr};
    EnumChildWindows(top, FindChild, (LPARAM)&s);
    return s.hwnd;
}

BOOL CALLBACK FindTop(HWND h, LPARAM lp)
{
    Found *f = (Found *)lp;
    if (!IsWindowVisible(h) || strcmp(CaptionOf(h), f->caption) != 0)
        return TRUE;
    if (f->button && !FindButton(h, f->button))
        return TRUE;
    f->hwnd = h;
    return FALSE;
}

HWND FindWindowByCaption(const char *caption, const char *button = nullptr)
{
    Found f = {caption, button, nullptr};
    EnumWindows(FindTop, (LPARAM)&f);
    return f.hwnd;
}

// Polls for the window until timeoutMs has passed; returns it or null.
HWND WaitWindow(const char *caption, int timeoutMs, const char *button = nullptr)
{
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = FindWindowByCaption(caption, button);
        if (h || (int)(GetTickCount() - start) >= timeoutMs)
            return h;
        Sleep(25);
    }
}

// Prints text with CR, LF, TAB and backslash escaped, so that one control takes one line.
void PrintEscaped(const char *text)
{
    for (const char *p = text; *p; p++) {
        switch (*p) {
        case '\r': fputs("\\r", stdout); break;
        case '\n': fputs("\\n", stdout); break;
        case '\t': fputs("\\t", stdout); break;
        case '\\': fputs("\\\\", stdout); break;
        default: fputc(*p, stdout);
        }
    }
}

BOOL CALLBACK DumpChild(HWND h, LPARAM lp)
{
    HWND top = (HWND)lp;
    if (GetParent(h) != top)
        return TRUE;
    RECT r;
    GetWindowRect(h, &r);
    MapWindowPoints(nullptr, top, (POINT *)&r, 2);
    printf("%s\t%d\t", ClassOf(h), GetDlgCtrlID(h));
    PrintEscaped(TextOf(h));
    printf("\t%ld,%ld,%ld,%ld\t%s\t%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
           IsWindowEnabled(h) ? "enabled" : "disabled", IsWindowVisible(h) ? "visible" : "hidden");
    return TRUE;
}

// Prints the window (class, client size, topmost, process id) and then each child control:
// CLASS <TAB> ID <TAB> TEXT <TAB> LEFT,TOP,WIDTH,HEIGHT <TAB> enabled|disabled <TAB> visible|hidden
void Dump(HWND h)
{
    RECT c, w;
    GetClientRect(h, &c);
    GetWindowRect(h, &w);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    printf("window\t%s\t", ClassOf(h));
    PrintEscaped(TextOf(h));
    printf("\tclient=%ldx%ld\tat=%ld,%ld\tsize=%ldx%ld\t%s\tpid=%lu\t%s\n", c.right, c.bottom, w.left, w.top,
           w.right - w.left, w.bottom - w.top,
           (GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_TOPMOST) ? "topmost" : "normal", pid,
           IsWindowEnabled(h) ? "enabled" : "disabled");
    EnumChildWindows(h, DumpChild, (LPARAM)h);
}

BOOL CALLBACK ListTop(HWND h, LPARAM)
{
    if (!IsWindowVisible(h))
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    PrintEscaped(CaptionOf(h));
    printf("\t%s\t%lu\n", ClassOf(h), pid);
    return TRUE;
}

// Finds the control named by args (CLASS INDEX, or ID alone); consumes them. Returns null when not found.
HWND ControlFrom(HWND top, char **args, int count, int *used)
{
    ChildSearch s = {nullptr, 0, 0, nullptr, nullptr};
    if (count >= 2 && !(args[0][0] >= '0' && args[0][0] <= '9')) {
        s.cls = args[0];
        s.index = atoi(args[1]);
        *used = 2;
    } else if (count >= 1) {
        s.id = atoi(args[0]);
        *used = 1;
    } else {
        return nullptr;
    }
    EnumChildWindows(top, FindChild, (LPARAM)&s);
    return s.hwnd;
}

int Usage()
{
    fputs("usage: wdrive list | wait CAPTION [MS] | gone CAPTION [MS] | dump CAPTION |\n"
          "       text CAPTION [CLASS INDEX | ID] | settext CAPTION (CLASS INDEX | ID) TEXT |\n"
          "       click CAPTION BUTTON [MS] | close CAPTION | run COMMANDLINE\n",
          stderr);
    return 64;
}

int NotFound(const char *what)
{
    fprintf(stderr, "wdrive: not found: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);  // texts are printed byte for byte, lines end in LF
    if (argc < 2)
        return Usage();
    const char *cmd = argv[1];
    if (strcmp(cmd, "list") == 0) {
        EnumWindows(ListTop, 0);
        return 0;
    }
    if (argc < 3)
        return Usage();
    const char *caption = argv[2];

    if (strcmp(cmd, "run") == 0) {
        STARTUPINFOA si;
        PROCESS_INFORMATION pi;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        char *line = _strdup(argv[2]);
        if (!line || !CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            fprintf(stderr, "wdrive: cannot start: %s (error %lu)\n", argv[2], GetLastError());
            return 127;
        }
        free(line);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return (int)code;
    }

    if (strcmp(cmd, "wait") == 0) {
        HWND h = WaitWindow(caption, argc > 3 ? atoi(argv[3]) : 10000);
        if (!h)
            return NotFound(caption);
        Dump(h);
        return 0;
    }
    if (strcmp(cmd, "gone") == 0) {
        int timeout = argc > 3 ? atoi(argv[3]) : 10000;
        DWORD start = GetTickCount();
        while (FindWindowByCaption(caption)) {
            if ((int)(GetTickCount() - start) >= timeout) {
                fprintf(stderr, "wdrive: still there: %s\n", caption);
                return 1;
            }
            Sleep(25);
        }
        return 0;
    }
    if (strcmp(cmd, "click") == 0) {
        if (argc < 4)
            return Usage();
        HWND top = WaitWindow(caption, argc > 4 ? atoi(argv[4]) : 0, argv[3]);
        if (!top)
            return NotFound(caption);
        HWND b = FindButton(top, argv[3]);
        if (!IsWindowEnabled(b)) {
            fprintf(stderr, "wdrive: disabled: %s\n", argv[3]);
            return 2;
        }
        PostMessageA(b, BM_CLICK, 0, 0);
        return 0;
    }

    HWND top = FindWindowByCaption(caption);
    if (!top)
        return NotFound(caption);
    if (strcmp(cmd, "dump") == 0) {
        Dump(top);
        return 0;
    }
    if (strcmp(cmd, "close") == 0) {
        PostMessageA(top, WM_CLOSE, 0, 0);
        return 0;
    }
    if (strcmp(cmd, "text") == 0) {
        HWND h = top;
        int used = 0;
        if (argc > 3 && !(h = ControlFrom(top, argv + 3, argc - 3, &used)))
            return NotFound("control");
        fputs(TextOf(h), stdout);
        return 0;
    }
    if (strcmp(cmd, "settext") == 0) {
        int used = 0;
        HWND h = ControlFrom(top, argv + 3, argc - 3, &used);
        if (!h)
            return NotFound("control");
        if (3 + used >= argc)
            return Usage();
        DWORD_PTR r;
        SendMessageTimeoutA(h, WM_SETTEXT, 0, (LPARAM)argv[3 + used], SMTO_ABORTIFHUNG, 5000, &r);
        return 0;
    }
    return Usage();
}
