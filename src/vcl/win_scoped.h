// win_scoped.h -- owners for Win32 and C runtime resources: each closes what it holds when it goes out of scope.
#ifndef VCL_WIN_SCOPED_H
#define VCL_WIN_SCOPED_H

#include <windows.h>
#include <objbase.h>
#include <stdio.h>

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

// An open registry key, closed with RegCloseKey.
class ScopedHKEY {
public:
    ScopedHKEY() : h_(nullptr) {}
    ~ScopedHKEY() { reset(); }
    ScopedHKEY(const ScopedHKEY &) = delete;
    ScopedHKEY &operator=(const ScopedHKEY &) = delete;
    HKEY get() const { return h_; }
    // Closes the key held and takes h.
    void reset(HKEY h = nullptr)
    {
        if (h_)
            RegCloseKey(h_);
        h_ = h;
    }

private:
    HKEY h_;
};

// A kernel handle closed with CloseHandle (INVALID_HANDLE_VALUE and NULL both mean none).
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr)
    {
        if (valid())
            CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_;
};

// A C runtime stream closed with fclose.
class ScopedFile {
public:
    explicit ScopedFile(FILE *f = nullptr) : f_(f) {}
    ~ScopedFile() { reset(); }
    ScopedFile(const ScopedFile &) = delete;
    ScopedFile &operator=(const ScopedFile &) = delete;
    FILE *get() const { return f_; }
    // Closes the stream now; returns fclose's result (0 when there was none).
    int reset(FILE *f = nullptr)
    {
        int rc = f_ ? fclose(f_) : 0;
        f_ = f;
        return rc;
    }
    // Gives the stream up without closing it.
    FILE *release()
    {
        FILE *f = f_;
        f_ = nullptr;
        return f;
    }

private:
    FILE *f_;
};

// COM on this thread: CoInitialize on Init, CoUninitialize on destruction when Init succeeded.
class ScopedCoInit {
public:
    ScopedCoInit() : inited_(false) {}
    ~ScopedCoInit()
    {
        if (inited_)
            CoUninitialize();
    }
    ScopedCoInit(const ScopedCoInit &) = delete;
    ScopedCoInit &operator=(const ScopedCoInit &) = delete;
    // Initialises COM once; returns true when COM is usable on this thread.
    bool Init()
    {
        if (!inited_)
            inited_ = SUCCEEDED(CoInitialize(nullptr));
        return inited_;
    }

private:
    bool inited_;
};

#endif
