// vcl.h -- a small window class library over Win32, shaped after the VCL: an application object that owns
// forms, forms that own their controls, and events that call member functions of the form that handles them.
//
// Every control that shows text or takes input is a standard Windows control (Static, Button, Edit,
// msctls_progress32), so automation and screen readers see it. The one exception is a TLabel with
// Transparent set: it has no window and its form paints it, in creation order, so that overlapping labels
// paint one over the other in a fixed order.
//
// Controls are created with their design properties; a form's windows are made in Loaded(), which the form's
// constructor calls last. Setters change a live window at once. No exceptions: a window that cannot be made is
// recorded in the application (TApplication::ErrorText).
#ifndef VCL_VCL_H
#define VCL_VCL_H

#include <windows.h>

#include "str.h"
#include "gdi_scoped.h"

class TObject {
public:
    virtual ~TObject() {}
};

// A member-function callback without std::function: the object and a thunk that calls the member on it.
struct TNotifyEvent {
    void *object = nullptr;
    void (*thunk)(void *, TObject *) = nullptr;

    bool Assigned() const { return thunk != nullptr; }
    void operator()(TObject *sender) const
    {
        if (thunk)
            thunk(object, sender);
    }
    template <class T, void (T::*M)(TObject *)>
    static TNotifyEvent Of(T *obj)
    {
        TNotifyEvent e;
        e.object = obj;
        e.thunk = &Call<T, M>;
        return e;
    }

private:
    template <class T, void (T::*M)(TObject *)>
    static void Call(void *obj, TObject *sender)
    {
        (static_cast<T *>(obj)->*M)(sender);
    }
};

enum TCloseAction { caNone, caHide, caFree, caMinimize };

struct TCloseEvent {
    void *object = nullptr;
    void (*thunk)(void *, TObject *, TCloseAction &) = nullptr;

    bool Assigned() const { return thunk != nullptr; }
    void operator()(TObject *sender, TCloseAction &action) const
    {
        if (thunk)
            thunk(object, sender, action);
    }
    template <class T, void (T::*M)(TObject *, TCloseAction &)>
    static TCloseEvent Of(T *obj)
    {
        TCloseEvent e;
        e.object = obj;
        e.thunk = &Call<T, M>;
        return e;
    }

private:
    template <class T, void (T::*M)(TObject *, TCloseAction &)>
    static void Call(void *obj, TObject *sender, TCloseAction &action)
    {
        (static_cast<T *>(obj)->*M)(sender, action);
    }
};

// Binds a handler of the class being constructed: OnClick = VCL_NOTIFY(TForm3, Button1Click).
#define VCL_NOTIFY(Class, Method) TNotifyEvent::Of<Class, &Class::Method>(this)
#define VCL_CLOSE(Class, Method) TCloseEvent::Of<Class, &Class::Method>(this)

// Colours as the VCL writes them: an RGB value, or 0x80000000 | a system colour index.
typedef unsigned TColor;
const TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
const TColor clWindowText = 0x80000000u | COLOR_WINDOWTEXT;
const TColor clWindow = 0x80000000u | COLOR_WINDOW;
const TColor clWhite = 0x00FFFFFFu;
const TColor clSilver = 0x00C0C0C0u;
const TColor clBlack = 0x00000000u;

// Returns the RGB value of a colour (a system colour as the system has it now).
COLORREF ColorToRGB(TColor color);

class TControl;
class TForm;

// Owns the components created with it as owner and deletes them with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *owner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return owner_; }
    // The next component of the same owner, in creation order.
    TComponent *NextSibling() const { return next_; }
    TComponent *FirstOwned() const { return first_; }
    // This component as a control, or null (a stand-in for a cast, without RTTI).
    virtual TControl *AsControl() { return nullptr; }

protected:
    // Deletes the owned components now, in reverse creation order.
    void DestroyComponents();

private:
    TComponent *owner_;
    TComponent *first_ = nullptr;
    TComponent *last_ = nullptr;
    TComponent *next_ = nullptr;
    TComponent *prev_ = nullptr;
};

// A font: face name, height in pixels (negative: character height), character set and colour.
class TFont {
public:
    TFont();
    void Assign(const TFont &other);
    Str Name;
    int Height;
    BYTE Charset;
    TColor Color;
    // The GDI font for these properties, made on first use (and again after a change through Changed()).
    HFONT Handle();
    void Changed() { handle_.reset(); }

private:
    ScopedGdiObject<HFONT> handle_;
};

// A control on a form: position and size in client pixels, caption, enabled and visible state.
class TControl : public TComponent {
public:
    explicit TControl(TForm *owner);
    ~TControl() override;

    TControl *AsControl() override { return this; }

    TForm *Parent() const { return parent_; }
    HWND Handle() const { return hwnd_; }
    int ControlId() const { return id_; }

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    virtual void SetBounds(int left, int top, int width, int height);

    // The caption of a label or button, the text of an edit (read from its window when it has one).
    Str Caption() const;
    Str Text() const { return Caption(); }
    virtual void SetCaption(const char *text);
    void SetText(const char *text) { SetCaption(text); }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    int TabOrder = -1;   // position in the tab sequence; -1 for controls the keyboard does not reach
    bool ParentFont = true;
    TFont Font;
    TColor Color = clBtnFace;
    TNotifyEvent OnClick;

    // Makes the control's window, if it has one, as a child of the parent form's window.
    virtual void CreateHandle() {}
    // A WM_COMMAND notification from the control's window.
    virtual void Notify(int code) { (void)code; }
    // Paints a control that has no window; does nothing for the others.
    virtual void PaintWindowless(HDC dc) { (void)dc; }
    virtual bool Windowless() const { return false; }
    // The font the control draws with: its own, or the form's when ParentFont.
    HFONT DrawFont();
    TColor DrawColor();
    // Brush for WM_CTLCOLOR*: null when the control paints no background of its own.
    virtual HBRUSH CtlColor(HDC dc);
    // Scales position, size and (unless ParentFont) font height from `from` to `to` pixels per inch.
    virtual void ChangeScale(int to, int from);

protected:
    // A control owned by owner and shown on parent (a form: owned by the application, parent null).
    TControl(TComponent *owner, TForm *parent);
    // Creates a standard control of the given class with the given styles; records a failure in the application.
    void CreateStandard(const char *cls, DWORD style, DWORD exStyle);
    TForm *parent_;
    HWND hwnd_ = nullptr;
    int id_;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    Str text_;
    bool enabled_ = true;
    bool visible_ = true;
};

class TLabel : public TControl {
public:
    explicit TLabel(TForm *owner);
    bool AutoSize = true;
    bool Transparent = false;
    void SetCaption(const char *text) override;
    void CreateHandle() override;
    void PaintWindowless(HDC dc) override;
    bool Windowless() const override { return Transparent; }
    HBRUSH CtlColor(HDC dc) override;
    // Sets the label's size to its text (an empty caption measures as one space, as the VCL does).
    void AdjustSize();
    // Scales like any control, then sizes an AutoSize label to its text in the scaled font.
    void ChangeScale(int to, int from) override;

private:
    ScopedGdiObject<HBRUSH> brush_;
};

class TButton : public TControl {
public:
    explicit TButton(TForm *owner);
    void CreateHandle() override;
    void Notify(int code) override;
    // Runs OnClick, as a press of the button does.
    void Click() { OnClick(this); }
};

class TEdit : public TControl {
public:
    explicit TEdit(TForm *owner);
    void CreateHandle() override;
    HBRUSH CtlColor(HDC dc) override;
};

class TProgressBar : public TControl {
public:
    explicit TProgressBar(TForm *owner);
    void CreateHandle() override;
    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int v);
    void SetMax(int v);
    void SetPosition(int v);

private:
    void ApplyRange();
    int min_ = 0, max_ = 100, position_ = 0;
};

// A timer with its own message-only window: OnTimer runs every Interval milliseconds while Enabled.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent *owner);
    ~TTimer() override;
    int Interval() const { return interval_; }
    // Interval 0 stops the timer.
    void SetInterval(int ms);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void SetOnTimer(const TNotifyEvent &e);
    TNotifyEvent OnTimer;
    // Whether the system timer runs now.
    bool Running() const { return running_; }

private:
    void Update();
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    HWND hwnd_ = nullptr;
    int interval_ = 1000;
    bool enabled_ = true;
    bool running_ = false;
};

// Option bits of TOpenDialog, as the VCL names them.
enum {
    ofOverwritePrompt = 1 << 0,
    ofHideReadOnly = 1 << 1,
    ofEnableSizing = 1 << 2,
    ofFileMustExist = 1 << 3,
    ofPathMustExist = 1 << 4
};

// The system's file-open dialog. It never changes the working directory.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent *owner);
    Str FileName;
    unsigned Options = ofHideReadOnly | ofEnableSizing;
    // Shows the dialog over the active form. Returns true and sets FileName to the full path when the user
    // confirms; returns false and leaves FileName unchanged when the user cancels or the dialog fails.
    bool Execute();
};

// The forms are designed in pixels at 96 pixels per inch and scaled to the screen's DPI.
const int kDesignDpi = 96;

// Returns a value in pixels at `from` pixels per inch in pixels at `to` pixels per inch: value * to / from,
// rounded half away from zero (MulDiv, the VCL's scaling rule).
inline int ScaleToDpi(int value, int to, int from)
{
    return MulDiv(value, to, from);
}

// Returns the pixels per inch of the screen that hwnd is on, as this process sees it: the monitor's DPI for a
// per-monitor aware process on Windows 10, else the system's.
int ScreenDpi(HWND hwnd);

enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum { biSystemMenu = 1, biMinimize = 2, biMaximize = 4 };
enum TFormStyle { fsNormal, fsStayOnTop };
enum TPosition { poDesigned, poScreenCenter };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TApplication;

class TForm : public TControl {
public:
    explicit TForm(TComponent *owner);
    ~TForm() override;

    TBorderStyle BorderStyle = bsSizeable;
    unsigned BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TFormStyle FormStyle = fsNormal;
    TPosition Position = poDesigned;
    TWindowState WindowState = wsNormal;
    TNotifyEvent OnShow;
    TCloseEvent OnClose;

    void SetCaption(const char *text) override;
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;

    // Shows the form (centred when Position says so, maximised when WindowState says so) and activates it;
    // OnShow runs once the window is on screen, each time the form goes from hidden to shown.
    void Show();
    void Hide();
    // Asks OnClose what to do (caHide by default) and does it; closing the main form ends the message loop.
    void Close();
    // Paints the form and its controls now, without waiting for the message loop.
    void Repaint();
    bool Showing() const { return hwnd_ && IsWindowVisible(hwnd_); }
    // Paints the form's background and its windowless controls into dc (client coordinates).
    void PaintTo(HDC dc);
    // The control whose window is hwnd, or null.
    TControl *FindControl(HWND hwnd);
    // The pixels per inch the form is laid out for: 96, the design, until it is scaled.
    int PixelsPerInch() const { return dpi_; }
    // Scales the client size, the form's font and every control from `from` to `to` pixels per inch (each
    // value by MulDiv, so 96 -> 96 changes nothing). Loaded() scales the design to the screen's DPI, and a
    // move to a monitor of another DPI (WM_DPICHANGED) scales again.
    void ChangeScale(int to, int from) override;
    int NextControlId() { return ++lastId_; }

protected:
    // Makes the form's window and its controls' windows; the derived form's constructor calls it last.
    void Loaded();

private:
    void CreateFormWindow();
    void OrderTabStops();
    void FocusFirst();
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    int clientWidth_ = 0, clientHeight_ = 0;
    int dpi_ = kDesignDpi;
    int lastId_ = 100;
    HWND focus_ = nullptr;
    ScopedGdiObject<HBRUSH> brush_;
    friend class TApplication;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    // Registers the window classes and the common controls.
    void Initialize();
    // Creates a form owned by the application; the first form created becomes the main form.
    template <class T>
    void CreateForm(T *&ref)
    {
        T *form = new T(this);
        ref = form;
        if (!MainForm)
            MainForm = form;
    }
    // Shows the main form when it is Visible and runs the message loop until the main form closes.
    void Run();
    // Shows an error text in a message box (there are no exceptions to show).
    void ShowException(const char *text);
    // Ends the message loop.
    void Terminate();
    // Deletes every form now (for a host that creates the forms again).
    void DestroyForms();
    // Records that something failed while making windows; the first text is kept.
    void SetError(const char *text);
    const char *ErrorText() const { return error_.empty() ? nullptr : error_.c_str(); }
    HINSTANCE Instance() const { return instance_; }
    TForm *MainForm = nullptr;

private:
    HINSTANCE instance_;
    Str error_;
};

// The one application object (set by TApplication's constructor).
extern TApplication *Application;

// Returns true when hwnd is the window of one of our forms.
bool IsFormWindow(HWND hwnd);

// Reads a window's text into a Str.
Str WindowText(HWND hwnd);

#endif
