// vcl_controls.cpp -- labels, buttons, edits, progress bars, timers and the open dialog (see vcl.h).

#include "vcl.h"

#include <commctrl.h>
#include <commdlg.h>
#include <stdlib.h>
#include <string.h>

#include "system_dll.h"

// ---- TLabel

TLabel::TLabel(TForm *owner) : TControl(owner) {}

// The parent is invalidated here, before the text changes, and TControl::SetCaption invalidates it
// again after, so a windowless label repaints both the area of its old text and that of its new
// text.
void TLabel::SetCaption(const char *text)
{
    if (Windowless() && parent_ && parent_->Handle())
        InvalidateRect(parent_->Handle(), nullptr, TRUE);  // where the old text was
    TControl::SetCaption(text);
    // AutoSize runs after the base call because AdjustSize measures text_, which that call has
    // just replaced.
    if (AutoSize)
        AdjustSize();
}

// Measures the caption with the label's draw font on a screen DC and keeps left_ and top_, taking
// only the measured width and height.
void TLabel::AdjustSize()
{
    Str text = text_;
    // An empty caption is measured as one space, so the label keeps the height of a line instead
    // of collapsing to zero.
    if (text.empty())
        text = " ";
    ScopedGetDC dc(nullptr);
    ScopedSelectObject font(dc.get(), DrawFont());
    RECT r = {0, 0, 0, 0};
    // DT_CALCRECT draws nothing and only fills r; the other flags are the same ones
    // PaintWindowless uses, so the measured size matches the painted text.
    DrawTextA(dc.get(), text.c_str(), (int)text.size(), &r, DT_CALCRECT | DT_LEFT | DT_EXPANDTABS);
    SetBounds(left_, top_, r.right, r.bottom);
}

void TLabel::ChangeScale(int to, int from)
{
    // The base call scales the font and the bounds first, and AdjustSize then replaces the scaled
    // size with one measured at the new font height.
    TControl::ChangeScale(to, from);
    if (AutoSize)
        AdjustSize();
}

void TLabel::CreateHandle()
{
    // The size is settled before the window exists, so CreateStandard creates it at the measured
    // bounds.
    if (AutoSize)
        AdjustSize();
    if (Transparent)
        return;  // painted by the form
    CreateStandard("Static", SS_LEFTNOWORDWRAP, 0);
}

// Draws at the label's own rectangle in the form's client coordinates. The transparent background
// mode leaves the form's fill behind the text, and the previous mode is put back afterwards.
void TLabel::PaintWindowless(HDC dc)
{
    ScopedSelectObject font(dc, DrawFont());
    SetTextColor(dc, ColorToRGB(DrawColor()));
    int oldMode = SetBkMode(dc, TRANSPARENT);
    RECT r = {left_, top_, left_ + width_, top_ + height_};
    DrawTextA(dc, text_.c_str(), (int)text_.size(), &r, DT_LEFT | DT_EXPANDTABS);
    SetBkMode(dc, oldMode);
}

// Answers WM_CTLCOLORSTATIC. A system colour (high bit set, index in the low byte) uses the shared
// system brush; any other colour uses a solid brush that is created once and kept in brush_.
HBRUSH TLabel::CtlColor(HDC dc)
{
    SetTextColor(dc, ColorToRGB(DrawColor()));
    SetBkColor(dc, ColorToRGB(Color));
    if (Color & 0x80000000u)
        return GetSysColorBrush((int)(Color & 0xFF));
    if (!brush_.get())
        brush_.reset(CreateSolidBrush(ColorToRGB(Color)));
    return brush_.get();
}

// ---- TButton

TButton::TButton(TForm *owner) : TControl(owner) {}

void TButton::CreateHandle()
{
    CreateStandard("Button", BS_PUSHBUTTON | WS_TABSTOP, 0);
}

void TButton::Notify(int code)
{
    // The code is the notification from WM_COMMAND, routed here by the form; clicks are ignored
    // while the control is disabled.
    if (code == BN_CLICKED && enabled_)
        Click();
}

// ---- TEdit

TEdit::TEdit(TForm *owner) : TControl(owner)
{
    Color = clWindow;
}

void TEdit::CreateHandle()
{
    CreateStandard("Edit", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE);
}

HBRUSH TEdit::CtlColor(HDC dc)
{
    (void)dc;
    // A null brush makes the form's HandleMessage fall through to DefWindowProcA.
    return nullptr;  // the edit's own colours (window, or button face when disabled)
}

// ---- TProgressBar

TProgressBar::TProgressBar(TForm *owner) : TControl(owner) {}

void TProgressBar::CreateHandle()
{
    CreateStandard(PROGRESS_CLASSA, 0, 0);
    // Pushes the range and position that were set before the window existed.
    ApplyRange();
}

void TProgressBar::ApplyRange()
{
    if (!hwnd_)
        return;
    // PBM_SETRANGE32 takes full ints. The position is sent again after the range.
    SendMessageA(hwnd_, PBM_SETRANGE32, (WPARAM)min_, (LPARAM)max_);
    SendMessageA(hwnd_, PBM_SETPOS, (WPARAM)position_, 0);
}

void TProgressBar::SetMin(int v)
{
    min_ = v;
    ApplyRange();
}

void TProgressBar::SetMax(int v)
{
    max_ = v;
    // Keeps position_ within the new maximum.
    if (position_ > max_)
        position_ = max_;
    ApplyRange();
}

void TProgressBar::SetPosition(int v)
{
    // Clamps into [min_, max_]: with 0..100, a value of 150 becomes 100 and a value of -5 becomes
    // 0.
    position_ = v < min_ ? min_ : v > max_ ? max_ : v;
    if (hwnd_)
        SendMessageA(hwnd_, PBM_SETPOS, (WPARAM)position_, 0);
}

// ---- TTimer

namespace {
// Class of the hidden windows that receive each timer's WM_TIMER.
const char kTimerClass[] = "TVclTimer";
}

TTimer::TTimer(TComponent *owner) : TComponent(owner)
{
    HINSTANCE instance = Application ? Application->Instance() : GetModuleHandleA(nullptr);
    WNDCLASSEXA wc;
    // The class is registered only when it is not yet known for this instance, so only the first
    // timer registers it.
    if (!GetClassInfoExA(instance, kTimerClass, &wc)) {
        ZeroMemory(&wc, sizeof wc);
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TTimer::WndProc;
        wc.hInstance = instance;
        wc.lpszClassName = kTimerClass;
        RegisterClassExA(&wc);
    }
    // HWND_MESSAGE makes a message-only window that is never shown; GWLP_USERDATA carries the
    // object to WndProc.
    hwnd_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (hwnd_)
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
    else if (Application)
        Application->SetError("The timer's window could not be created.");
}

TTimer::~TTimer()
{
    if (hwnd_) {
        if (running_)
            KillTimer(hwnd_, 1);
        // The back pointer is cleared before the window is destroyed, so WndProc finds no object
        // for any timer message handled from here on.
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void TTimer::SetInterval(int ms)
{
    if (ms < 0)
        ms = 0;
    interval_ = ms;
    Update();
}

void TTimer::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    Update();
}

void TTimer::SetOnTimer(const TNotifyEvent &e)
{
    OnTimer = e;
    Update();
}

// Always kills and restarts timer ID 1, so any change of interval, enabled state or handler
// restarts the count. The timer runs only while it is enabled, the interval is above zero and a
// handler is assigned, so an interval of 0 stops it.
void TTimer::Update()
{
    if (!hwnd_)
        return;
    if (running_) {
        KillTimer(hwnd_, 1);
        running_ = false;
    }
    if (enabled_ && interval_ > 0 && OnTimer.Assigned())
        running_ = SetTimer(hwnd_, 1, (UINT)interval_, nullptr) != 0;
}

LRESULT CALLBACK TTimer::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_TIMER) {
        // A tick that arrives after Update has stopped the timer, or after the destructor has
        // cleared the pointer, is dropped.
        TTimer *t = reinterpret_cast<TTimer *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (t && t->running_)
            t->OnTimer(t);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

// ---- TOpenDialog

TOpenDialog::TOpenDialog(TComponent *owner) : TComponent(owner) {}

// Returns true and stores the chosen path in FileName only when the user picks a file. Cancelling,
// a dialog failure or comdlg32 not loading all leave FileName unchanged and return false.
bool TOpenDialog::Execute()
{
    // The buffer holds the name the dialog starts with and receives the chosen path.
    const DWORD capacity = 32768;
    char *buf = (char *)calloc(capacity, 1);
    if (!buf)
        return false;
    // lstrcpynA truncates to the buffer and always terminates it.
    lstrcpynA(buf, FileName.c_str(), (int)capacity);

    OPENFILENAMEA ofn;
    ZeroMemory(&ofn, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    HWND owner = GetActiveWindow();
    // The dialog gets an owner only when the active window is one of this program's forms.
    ofn.hwndOwner = owner && IsFormWindow(owner) ? owner : nullptr;
    ofn.lpstrFile = buf;
    ofn.nMaxFile = capacity;
    // OFN_NOCHANGEDIR keeps browsing in the dialog from changing the process's current directory.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (Options & ofOverwritePrompt)
        ofn.Flags |= OFN_OVERWRITEPROMPT;
    if (Options & ofHideReadOnly)
        ofn.Flags |= OFN_HIDEREADONLY;
    if (Options & ofEnableSizing)
        ofn.Flags |= OFN_ENABLESIZING;
    if (Options & ofFileMustExist)
        ofn.Flags |= OFN_FILEMUSTEXIST;
    if (Options & ofPathMustExist)
        ofn.Flags |= OFN_PATHMUSTEXIST;
    // comdlg32 comes from the system folder when the dialog is first wanted (it pulls the shell in with it).
    typedef BOOL(WINAPI * GetOpenFileNameFn)(LPOPENFILENAMEA);
    GetOpenFileNameFn open = DllExport<GetOpenFileNameFn>(LoadSystemDll("comdlg32.dll"), "GetOpenFileNameA");
    bool ok = open && open(&ofn) != 0;
    if (ok)
        FileName = buf;
    free(buf);
    return ok;
}
