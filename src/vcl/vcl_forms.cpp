// vcl_forms.cpp -- TForm: a top-level window that owns its controls (see vcl.h).

#include "vcl.h"

#include <stdlib.h>

namespace {

const char kFormClass[] = "TVclForm";
// Zero until the class is registered; IsFormWindow compares class atoms against it.
ATOM g_formAtom = 0;

// Registers the form window class once; returns false when it cannot be registered.
bool RegisterFormClass(HINSTANCE instance, WNDPROC proc)
{
    // Registers once per process; later calls reuse the result of the first successful one,
    // whatever instance and procedure they pass.
    if (g_formAtom)
        return true;
    WNDCLASSEXA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // The program's own icon (resource 1) when it has one.
    wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
    if (!wc.hIcon)
        wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = nullptr;  // WM_ERASEBKGND paints the form's colour
    wc.lpszClassName = kFormClass;
    g_formAtom = RegisterClassExA(&wc);
    return g_formAtom != 0;
}

DWORD WindowStyleOf(TBorderStyle border, unsigned icons)
{
    // WS_CLIPCHILDREN keeps the form's own painting off the child controls' windows.
    DWORD style = WS_CLIPCHILDREN;
    switch (border) {
    case bsNone:
        style |= WS_POPUP;
        break;
    case bsDialog:
        style |= WS_POPUP | WS_CAPTION | WS_DLGFRAME;
        break;
    case bsSingle:
        style |= WS_OVERLAPPED | WS_CAPTION | WS_BORDER;
        break;
    case bsSizeable:
        style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME;
        break;
    }
    // Only a form with a border gets a system menu, and a dialog frame never gets minimise or
    // maximise boxes. For example, bsSingle with biSystemMenu and biMinimize gives a caption, a
    // border, the system menu and a minimise box.
    if (border != bsNone && (icons & biSystemMenu)) {
        style |= WS_SYSMENU;
        if (border != bsDialog) {
            if (icons & biMinimize)
                style |= WS_MINIMIZEBOX;
            if (icons & biMaximize)
                style |= WS_MAXIMIZEBOX;
        }
    }
    return style;
}

DWORD ExStyleOf(TBorderStyle border, TFormStyle formStyle)
{
    DWORD ex = 0;
    // A dialog border adds the modal frame, and fsStayOnTop makes the window topmost.
    if (border == bsDialog)
        ex |= WS_EX_DLGMODALFRAME;
    if (formStyle == fsStayOnTop)
        ex |= WS_EX_TOPMOST;
    return ex;
}

// Adjusts r from a client rectangle to the window rectangle, with the frame metrics of dpi where the system
// can tell them (Windows 10 1607 on), else of the system DPI.
void AdjustWindowRectForDpi(RECT *r, DWORD style, DWORD ex, int dpi)
{
    typedef BOOL(WINAPI * AdjustForDpiFn)(RECT *, DWORD, BOOL, DWORD, UINT);
    AdjustForDpiFn adjust =
        (AdjustForDpiFn)(void *)GetProcAddress(GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi");
    // Falls back to the system-DPI version when the export is missing or the call fails.
    if (!adjust || !adjust(r, style, FALSE, ex, (UINT)dpi))
        AdjustWindowRectEx(r, style, FALSE, ex);
}

}  // namespace

// A form has no parent, so its control ID is 0. It starts hidden until Show, with the button-face
// colour.
TForm::TForm(TComponent *owner) : TControl(owner, nullptr)
{
    visible_ = false;
    Color = clBtnFace;
}

TForm::~TForm()
{
    // Controls are destroyed first, while the form's window still exists. The back pointer is then
    // cleared, so messages sent during DestroyWindow reach DefWindowProcA and not a form being
    // destroyed.
    DestroyComponents();
    if (hwnd_ && IsWindow(hwnd_)) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
}

void TForm::SetCaption(const char *text)
{
    TControl::SetCaption(text);
}

// Stores the client size and turns it into the outer window size for the current styles. A
// maximised window is not resized, but the stored sizes still change.
void TForm::SetClientSize(int width, int height)
{
    clientWidth_ = width;
    clientHeight_ = height;
    RECT r = {0, 0, width, height};
    // The frame is drawn at the DPI of the screen the window is on.
    AdjustWindowRectForDpi(&r, WindowStyleOf(BorderStyle, BorderIcons), ExStyleOf(BorderStyle, FormStyle),
                           hwnd_ ? ScreenDpi(hwnd_) : dpi_);
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
    if (hwnd_ && !IsZoomed(hwnd_))
        SetWindowPos(hwnd_, nullptr, 0, 0, width_, height_, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// With a window, the live client rectangle is read; its origin is 0, so right is the width.
int TForm::ClientWidth() const
{
    if (hwnd_) {
        RECT r;
        GetClientRect(hwnd_, &r);
        return r.right;
    }
    return clientWidth_;
}

int TForm::ClientHeight() const
{
    if (hwnd_) {
        RECT r;
        GetClientRect(hwnd_, &r);
        return r.bottom;
    }
    return clientHeight_;
}

void TForm::ChangeScale(int to, int from)
{
    // Invalid DPI values and an unchanged DPI are ignored, so repeated calls with equal values do
    // nothing.
    if (to <= 0 || from <= 0 || to == from)
        return;
    dpi_ = ScaleToDpi(dpi_, to, from);
    Font.Height = ScaleToDpi(Font.Height, to, from);
    Font.Changed();
    // Only controls owned by this form are scaled, found through its owner list.
    for (TComponent *c = FirstOwned(); c; c = c->NextSibling())
        if (TControl *ctl = c->AsControl())
            ctl->ChangeScale(to, from);
    // Scales from the stored client size, not from the live rectangle, and recomputes the frame
    // for the new DPI.
    SetClientSize(ScaleToDpi(clientWidth_, to, from), ScaleToDpi(clientHeight_, to, from));
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
}

void TForm::Loaded()
{
    // Order matters: the form's window first, then scaling, then the child windows, which
    // CreateStandard can only make once the form has a handle, and then the tab order, which needs
    // their handles.
    CreateFormWindow();
    if (!hwnd_)
        return;
    // The design is in pixels at 96 DPI; on a screen of another DPI everything is scaled before the controls'
    // windows exist, so they are made at their final places and sizes.
    ChangeScale(ScreenDpi(hwnd_), dpi_);
    for (TComponent *c = FirstOwned(); c; c = c->NextSibling())
        if (TControl *ctl = c->AsControl())
            ctl->CreateHandle();
    OrderTabStops();
}

void TForm::CreateFormWindow()
{
    TApplication *app = Application;
    HINSTANCE instance = app ? app->Instance() : GetModuleHandleA(nullptr);
    if (!RegisterFormClass(instance, &TForm::WndProc)) {
        if (app)
            app->SetError("The window class of the forms could not be registered.");
        return;
    }
    // When only width_ and height_ were set, they are taken as the client size and turned into the
    // outer size.
    if (!clientWidth_ && width_)
        SetClientSize(width_, height_);
    // this is passed as the creation parameter, which WndProc binds to the window at WM_NCCREATE.
    hwnd_ = CreateWindowExA(ExStyleOf(BorderStyle, FormStyle), kFormClass, text_.c_str(),
                            WindowStyleOf(BorderStyle, BorderIcons), left_, top_, width_, height_, nullptr, nullptr,
                            instance, this);
    if (!hwnd_ && app)
        app->SetError(Str::format("A window could not be created (error %lu).", (unsigned long)GetLastError()).c_str());
}

// Puts the windowed controls into tab order (the order in which Tab and the dialog manager walk them):
// controls with a TabOrder first, ascending, then the others in creation order.
void TForm::OrderTabStops()
{
    // Counts only the controls that have a window; windowless labels take no part in tab order.
    int n = 0;
    for (TComponent *c = FirstOwned(); c; c = c->NextSibling())
        if (c->AsControl() && c->AsControl()->Handle())
            n++;
    if (!n)
        return;
    TControl **list = (TControl **)malloc(sizeof(TControl *) * (size_t)n);
    if (!list)
        abort();
    int i = 0;
    for (TComponent *c = FirstOwned(); c; c = c->NextSibling())
        if (c->AsControl() && c->AsControl()->Handle())
            list[i++] = c->AsControl();
    // Insertion sort: stable, and the lists are a handful long.
    for (int a = 1; a < n; a++) {
        TControl *t = list[a];
        // A negative TabOrder sorts as the largest int, after every set value. Only strictly
        // greater keys move, so equal keys keep creation order. For example, creation order A(-1),
        // B(2), C(0) becomes C, B, A.
        int key = t->TabOrder < 0 ? 0x7fffffff : t->TabOrder;
        int b = a - 1;
        while (b >= 0 && (list[b]->TabOrder < 0 ? 0x7fffffff : list[b]->TabOrder) > key) {
            list[b + 1] = list[b];
            b--;
        }
        list[b + 1] = t;
    }
    // Each window is placed just below the previous one in Z-order; the dialog manager walks child
    // windows in that order.
    HWND after = HWND_TOP;
    for (i = 0; i < n; i++) {
        SetWindowPos(list[i]->Handle(), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = list[i]->Handle();
    }
    free(list);
}

void TForm::FocusFirst()
{
    // Focus goes back to the child remembered at deactivation if it is still usable. Otherwise it
    // goes to the first visible, enabled tab stop in Z-order, and failing that to the form itself.
    if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_) && IsWindowVisible(focus_)) {
        SetFocus(focus_);
        return;
    }
    for (HWND c = GetWindow(hwnd_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        LONG style = GetWindowLongA(c, GWL_STYLE);
        if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) {
            SetFocus(c);
            return;
        }
    }
    SetFocus(hwnd_);
}

void TForm::Show()
{
    if (!hwnd_)
        return;
    visible_ = true;
    // A form that is already visible is only brought to the foreground; OnShow does not fire
    // again.
    if (IsWindowVisible(hwnd_)) {
        SetForegroundWindow(hwnd_);
        return;
    }
    if (Position == poScreenCenter && WindowState != wsMaximized) {
        RECT r;
        GetWindowRect(hwnd_, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        // Centres on the primary screen: on a screen 1920 wide, a window 400 wide gets x = 760.
        int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
        int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
        SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(hwnd_, WindowState == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOW);
    SetForegroundWindow(hwnd_);
    FocusFirst();
    OnShow(this);
}

void TForm::Hide()
{
    visible_ = false;
    if (hwnd_)
        ShowWindow(hwnd_, SW_HIDE);
}

void TForm::Close()
{
    // OnClose may change the action, which starts as caHide; caNone cancels the close.
    TCloseAction action = caHide;
    OnClose(this, action);
    if (action == caNone)
        return;
    // Closing the main form hides it and ends the message loop, whatever the action, caMinimize
    // included.
    if (Application && Application->MainForm == this) {
        Hide();
        Application->Terminate();
        return;
    }
    if (action == caMinimize) {
        if (hwnd_)
            ShowWindow(hwnd_, SW_MINIMIZE);
        return;
    }
    Hide();
}

void TForm::Repaint()
{
    if (hwnd_)
        RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm::PaintTo(HDC dc)
{
    RECT r = {0, 0, ClientWidth(), ClientHeight()};
    // Fills the client area with the form's colour; a solid brush for a non-system colour is made
    // and freed for each paint.
    if (Color & 0x80000000u) {
        FillRect(dc, &r, GetSysColorBrush((int)(Color & 0xFF)));
    } else {
        ScopedGdiObject<HBRUSH> b(CreateSolidBrush(ColorToRGB(Color)));
        FillRect(dc, &r, b.get());
    }
    // Windowless visible controls are drawn over the fill in creation order, so later ones paint
    // on top.
    for (TComponent *c = FirstOwned(); c; c = c->NextSibling()) {
        TControl *ctl = c->AsControl();
        if (ctl && ctl->Windowless() && ctl->Visible())
            ctl->PaintWindowless(dc);
    }
}

TControl *TForm::FindControl(HWND hwnd)
{
    // Only direct children of this form are mapped; the object comes from the pointer that
    // CreateStandard stored.
    if (!hwnd || GetParent(hwnd) != hwnd_)
        return nullptr;
    return reinterpret_cast<TControl *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

LRESULT TForm::HandleMessage(UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_COMMAND:
        // lp is zero for menu and accelerator commands; only control notifications are forwarded.
        if (lp) {
            if (TControl *c = FindControl((HWND)lp))
                c->Notify(HIWORD(wp));
        }
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
        if (TControl *c = FindControl((HWND)lp)) {
            if (HBRUSH b = c->CtlColor((HDC)wp))
                return (LRESULT)b;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT paints the whole client area
    case WM_PAINT: {
        ScopedPaint paint(hwnd_);
        PaintTo(paint.get());
        return 0;
    }
    case WM_CLOSE:
        Close();
        return 0;
    case WM_DPICHANGED: {
        // Moved to a monitor of another DPI: scale from the current layout, then take the system's proposed
        // window rectangle (it keeps the window under the pointer); a maximised window stays as the system
        // places it.
        ChangeScale(HIWORD(wp), dpi_);
        const RECT *r = reinterpret_cast<const RECT *>(lp);
        if (r && !IsZoomed(hwnd_))
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ACTIVATE:
        // On deactivation the focused child is remembered. On activation while not minimised
        // (HIWORD(wp) is zero), focus is restored, and returning 0 keeps DefWindowProcA from
        // setting it another way.
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND f = GetFocus();
            if (f && IsChild(hwnd_, f))
                focus_ = f;
        } else if (!HIWORD(wp)) {
            FocusFirst();
            return 0;
        }
        break;
    case WM_NCDESTROY: {
        // The last message the window gets: the back pointer and hwnd_ are cleared so the form
        // knows its window is gone, and the saved handle is still passed on to DefWindowProcA.
        HWND self = hwnd_;
        SetWindowLongPtrA(self, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return DefWindowProcA(self, msg, wp, lp);
    }
    }
    return DefWindowProcA(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK TForm::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    TForm *form;
    // At WM_NCCREATE the form is taken from lpCreateParams and bound to the window. Messages that
    // arrive before it find no object and go to DefWindowProcA.
    if (msg == WM_NCCREATE) {
        form = static_cast<TForm *>(reinterpret_cast<CREATESTRUCTA *>(lp)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)form);
    } else {
        form = reinterpret_cast<TForm *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    }
    if (!form)
        return DefWindowProcA(hwnd, msg, wp, lp);
    return form->HandleMessage(msg, wp, lp);
}

bool IsFormWindow(HWND hwnd)
{
    // False before the form class is registered or for a null handle; otherwise the window's class
    // atom is compared with the form class's atom.
    return g_formAtom && hwnd && (ATOM)GetClassLongPtrA(hwnd, GCW_ATOM) == g_formAtom;
}
