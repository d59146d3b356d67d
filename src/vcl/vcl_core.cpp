// vcl_core.cpp -- components, fonts, the control base and the application object (see vcl.h).

#include "vcl.h"

#include <commctrl.h>
#include <stdlib.h>

#include "system_dll.h"

// Set by the TApplication constructor and cleared by its destructor; callers fall back to
// GetModuleHandleA(nullptr) while it is null.
TApplication *Application = nullptr;

COLORREF ColorToRGB(TColor color)
{
    // A TColor with the high bit set names a system colour by its index in the low byte; any other
    // value is used as a COLORREF directly.
    if (color & 0x80000000u)
        return GetSysColor((int)(color & 0xFF));
    return (COLORREF)color;
}

Str WindowText(HWND hwnd)
{
    // A length of zero or an error gives an empty string. Otherwise the length is used to size the
    // buffer, with one more byte for the terminator.
    int len = GetWindowTextLengthA(hwnd);
    if (len <= 0)
        return Str();
    char *buf = (char *)malloc((size_t)len + 1);
    if (!buf)
        abort();
    int got = GetWindowTextA(hwnd, buf, len + 1);
    // The copy uses the count actually returned, which can be smaller than the length asked for.
    Str r(buf, got > 0 ? (size_t)got : 0);
    free(buf);
    return r;
}

// ---- TComponent

TComponent::TComponent(TComponent *owner) : owner_(owner)
{
    // Appends this component to its owner's doubly linked list (first_, last_, prev_, next_), so
    // siblings stay in creation order.
    if (owner_) {
        prev_ = owner_->last_;
        if (prev_)
            prev_->next_ = this;
        else
            owner_->first_ = this;
        owner_->last_ = this;
    }
}

TComponent::~TComponent()
{
    // Destroys its own children first, then unlinks itself from its owner's list, fixing first_ or
    // last_ when it was at either end.
    DestroyComponents();
    if (owner_) {
        if (prev_)
            prev_->next_ = next_;
        else
            owner_->first_ = next_;
        if (next_)
            next_->prev_ = prev_;
        else
            owner_->last_ = prev_;
    }
}

void TComponent::DestroyComponents()
{
    // Deletes from the end, so children go in reverse creation order. Each destructor moves last_
    // back, and the loop stops when the list is empty.
    while (last_)
        delete last_;  // the child's destructor unlinks it
}

// ---- TFont

TFont::TFont() : Name("MS Sans Serif"), Height(-11), Charset(DEFAULT_CHARSET), Color(clWindowText) {}

void TFont::Assign(const TFont &other)
{
    Name = other.Name;
    Height = other.Height;
    Charset = other.Charset;
    Color = other.Color;
    Changed();
}

// Builds the HFONT lazily from Name, Height and Charset and keeps it in handle_, reusing it while
// handle_ holds one. A negative height, such as the default -11, asks for the character height in
// pixels.
HFONT TFont::Handle()
{
    if (!handle_.get()) {
        LOGFONTA lf;
        ZeroMemory(&lf, sizeof lf);
        lf.lfHeight = Height;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = Charset;
        lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
        lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
        lf.lfQuality = DEFAULT_QUALITY;
        lf.lfPitchAndFamily = DEFAULT_PITCH;
        // Face names longer than LF_FACESIZE are truncated and terminated.
        lstrcpynA(lf.lfFaceName, Name.c_str(), LF_FACESIZE);
        handle_.reset(CreateFontIndirectA(&lf));
    }
    return handle_.get();
}

// ---- TControl

TControl::TControl(TForm *owner) : TComponent(owner), parent_(owner), id_(owner ? owner->NextControlId() : 0) {}

// The owner decides lifetime and the parent decides which form the window lives on; the control ID
// comes from the parent's counter, or is 0 without a parent.
TControl::TControl(TComponent *owner, TForm *parent)
    : TComponent(owner), parent_(parent), id_(parent ? parent->NextControlId() : 0)
{
}

TControl::~TControl()
{
    // IsWindow guards against a window that has already been destroyed, for example together with
    // its parent.
    if (hwnd_ && IsWindow(hwnd_))
        DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    // A windowed control is moved at once. A windowless one makes its form repaint everything,
    // since the form draws it.
    if (hwnd_)
        SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    else if (Windowless() && parent_ && parent_->Handle())
        InvalidateRect(parent_->Handle(), nullptr, TRUE);
}

Str TControl::Caption() const
{
    // Reads the text back from the window so that edits made by the user are seen.
    if (hwnd_)
        return WindowText(hwnd_);
    return text_;
}

void TControl::SetCaption(const char *text)
{
    text_ = text ? text : "";
    if (hwnd_)
        SetWindowTextA(hwnd_, text_.c_str());
    else if (Windowless() && parent_ && parent_->Handle())
        InvalidateRect(parent_->Handle(), nullptr, TRUE);
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    if (hwnd_)
        EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    if (hwnd_)
        ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
}

HFONT TControl::DrawFont()
{
    // With ParentFont, the font and text colour come from the parent form; the parent_ != this
    // check stops a control that is its own parent from referring to itself.
    if (ParentFont && parent_ && parent_ != this)
        return parent_->Font.Handle();
    return Font.Handle();
}

TColor TControl::DrawColor()
{
    if (ParentFont && parent_ && parent_ != this)
        return parent_->Font.Color;
    return Font.Color;
}

HBRUSH TControl::CtlColor(HDC dc)
{
    // Default for the WM_CTLCOLOR messages: sets the text colour and the background colour, and
    // returns the button-face system brush.
    SetTextColor(dc, ColorToRGB(DrawColor()));
    SetBkColor(dc, ColorToRGB(Color));
    return GetSysColorBrush(COLOR_BTNFACE);
}

void TControl::ChangeScale(int to, int from)
{
    // An inherited font is left alone, because the parent scales it.
    if (!ParentFont) {
        Font.Height = ScaleToDpi(Font.Height, to, from);
        Font.Changed();
    }
    SetBounds(ScaleToDpi(left_, to, from), ScaleToDpi(top_, to, from), ScaleToDpi(width_, to, from),
              ScaleToDpi(height_, to, from));
    if (hwnd_)
        SendMessageA(hwnd_, WM_SETFONT, (WPARAM)DrawFont(), TRUE);
}

// Uses the per-window DPI when that export exists and returns nonzero, then the screen DC's
// LOGPIXELSY, and kDesignDpi when that is not positive.
int ScreenDpi(HWND hwnd)
{
    // GetDpiForWindow exists from Windows 10 1607 on; before, the system DPI is what the process sees.
    typedef UINT(WINAPI * GetDpiForWindowFn)(HWND);
    GetDpiForWindowFn getDpi =
        (GetDpiForWindowFn)(void *)GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow");
    if (getDpi && hwnd) {
        UINT dpi = getDpi(hwnd);
        if (dpi)
            return (int)dpi;
    }
    ScopedGetDC dc(nullptr);
    int dpi = GetDeviceCaps(dc.get(), LOGPIXELSY);
    return dpi > 0 ? dpi : kDesignDpi;
}

void TControl::CreateStandard(const char *cls, DWORD style, DWORD exStyle)
{
    // Does nothing until the parent form has a window, so child windows are created only after it,
    // as TForm::Loaded does.
    if (!parent_ || !parent_->Handle())
        return;
    style |= WS_CHILD;
    if (visible_)
        style |= WS_VISIBLE;
    if (!enabled_)
        style |= WS_DISABLED;
    // The control ID id_ lets WM_COMMAND and the dialog manager identify the control.
    hwnd_ = CreateWindowExA(exStyle, cls, text_.c_str(), style, left_, top_, width_, height_, parent_->Handle(),
                            (HMENU)(INT_PTR)id_, Application ? Application->Instance() : GetModuleHandleA(nullptr),
                            nullptr);
    if (!hwnd_) {
        if (Application)
            Application->SetError(Str::format("The window class \"%s\" could not be created (error %lu).", cls,
                                              (unsigned long)GetLastError()).c_str());
        return;
    }
    // The back pointer lets TForm::FindControl map a child window to its object.
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, (LONG_PTR)this);
    SendMessageA(hwnd_, WM_SETFONT, (WPARAM)DrawFont(), FALSE);
}

// ---- TApplication

TApplication::TApplication() : TComponent(nullptr), instance_(GetModuleHandleA(nullptr))
{
    // Registers itself as the global Application that the rest of the code consults.
    Application = this;
}

TApplication::~TApplication()
{
    // Forms are owned components, so they are destroyed here, before the global pointer is
    // cleared.
    DestroyForms();
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize()
{
    // comctl32 is not a KnownDLL: it is loaded from the system folder (or the side-by-side assembly), never from
    // the folder the installer runs in. It stays loaded for the process: the progress bar's class lives there.
    typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX *);
    InitFn init = DllExport<InitFn>(LoadSystemDll("comctl32.dll"), "InitCommonControlsEx");
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    if (init)
        init(&icc);
}

void TApplication::Run()
{
    // Returns without a loop when setup already recorded an error.
    if (ErrorText())
        return;
    if (MainForm && MainForm->Visible())
        MainForm->Show();
    MSG msg;
    // The loop ends on WM_QUIT, which Terminate posts, or when GetMessageA fails and returns -1.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Keyboard navigation (Tab, arrow keys, Space on a button) inside whichever of our forms has the message.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // IsDialogMessageA handles navigation keys itself; the messages it takes are neither
        // translated nor dispatched.
        if (root && IsFormWindow(root) && IsDialogMessageA(root, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void TApplication::ShowException(const char *text)
{
    MessageBoxA(nullptr, text ? text : "", "Error", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

void TApplication::Terminate() { PostQuitMessage(0); }

void TApplication::DestroyForms()
{
    DestroyComponents();
    MainForm = nullptr;
}

void TApplication::SetError(const char *text)
{
    // Only the first error is kept, so the earliest failure is the one reported.
    if (error_.empty())
        error_ = text;
}
