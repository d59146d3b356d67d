// gdi_scoped.h -- owners for GDI objects and device contexts: each releases what it holds when it goes out of
// scope. (Kernel handles, registry keys, files and COM: src/installer/scoped_win.h.)
#ifndef VCL_GDI_SCOPED_H
#define VCL_GDI_SCOPED_H

#include <windows.h>

// A GDI object (font, brush, pen, bitmap) deleted with DeleteObject.
template <class H>
class ScopedGdiObject {
public:
    explicit ScopedGdiObject(H h = nullptr) : h_(h) {}
    ~ScopedGdiObject() { reset(); }
    ScopedGdiObject(const ScopedGdiObject &) = delete;
    ScopedGdiObject &operator=(const ScopedGdiObject &) = delete;
    H get() const { return h_; }
    void reset(H h = nullptr)
    {
        if (h_)
            DeleteObject(h_);
        h_ = h;
    }

private:
    H h_;
};

// A window's device context from GetDC, released with ReleaseDC.
class ScopedGetDC {
public:
    explicit ScopedGetDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
    ~ScopedGetDC()
    {
        if (dc_)
            ReleaseDC(hwnd_, dc_);
    }
    ScopedGetDC(const ScopedGetDC &) = delete;
    ScopedGetDC &operator=(const ScopedGetDC &) = delete;
    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
};

// A memory device context from CreateCompatibleDC, deleted with DeleteDC.
class ScopedMemDC {
public:
    explicit ScopedMemDC(HDC like) : dc_(CreateCompatibleDC(like)) {}
    ~ScopedMemDC()
    {
        if (dc_)
            DeleteDC(dc_);
    }
    ScopedMemDC(const ScopedMemDC &) = delete;
    ScopedMemDC &operator=(const ScopedMemDC &) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// An object selected into a device context; the previous object is selected back on destruction.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ obj) : dc_(dc), old_(obj ? SelectObject(dc, obj) : nullptr) {}
    ~ScopedSelectObject()
    {
        if (old_)
            SelectObject(dc_, old_);
    }
    ScopedSelectObject(const ScopedSelectObject &) = delete;
    ScopedSelectObject &operator=(const ScopedSelectObject &) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// BeginPaint/EndPaint around one WM_PAINT.
class ScopedPaint {
public:
    explicit ScopedPaint(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
    ~ScopedPaint() { EndPaint(hwnd_, &ps_); }
    ScopedPaint(const ScopedPaint &) = delete;
    ScopedPaint &operator=(const ScopedPaint &) = delete;
    HDC get() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
    PAINTSTRUCT ps_;
};

#endif
