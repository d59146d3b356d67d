// scoped_win.h -- owners for Win32 handles, registry keys, C files, COM pointers and COM initialisation: each
// releases what it holds when it goes out of scope, so no flow has to remember a CloseHandle or a Release.
#ifndef INSTALLER_SCOPED_WIN_H
#define INSTALLER_SCOPED_WIN_H

#include <windows.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>

// A kernel object handle (INVALID_HANDLE_VALUE and NULL both mean "none").
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~ScopedHandle() { Close(); }
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    // Closes what is held and takes h.
    void Reset(HANDLE h)
    {
        Close();
        h_ = h;
    }
    // Closes the handle; returns FALSE when CloseHandle failed (TRUE when nothing was open).
    BOOL Close()
    {
        BOOL ok = TRUE;
        if (valid())
            ok = CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }
    // Gives up ownership: returns the handle and holds nothing.
    HANDLE Release()
    {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

// An open registry key.
class ScopedHKEY {
public:
    ScopedHKEY() : k_(nullptr) {}
    ~ScopedHKEY() { Close(); }
    ScopedHKEY(const ScopedHKEY &) = delete;
    ScopedHKEY &operator=(const ScopedHKEY &) = delete;
    HKEY get() const { return k_; }
    HKEY *out() { Close(); return &k_; }
    void Close()
    {
        if (k_)
            RegCloseKey(k_);
        k_ = nullptr;
    }

private:
    HKEY k_;
};

// A C file stream.
class ScopedFile {
public:
    explicit ScopedFile(FILE *f = nullptr) : f_(f) {}
    ~ScopedFile() { Close(); }
    ScopedFile(const ScopedFile &) = delete;
    ScopedFile &operator=(const ScopedFile &) = delete;
    FILE *get() const { return f_; }
    // Closes the stream; returns fclose's result (0 when nothing was open).
    int Close()
    {
        int rc = 0;
        if (f_)
            rc = fclose(f_);
        f_ = nullptr;
        return rc;
    }

private:
    FILE *f_;
};

// A block from malloc.
template <class T>
class ScopedBuffer {
public:
    explicit ScopedBuffer(size_t count) : p_(static_cast<T *>(malloc(count * sizeof(T)))) {}
    ~ScopedBuffer() { free(p_); }
    ScopedBuffer(const ScopedBuffer &) = delete;
    ScopedBuffer &operator=(const ScopedBuffer &) = delete;
    T *get() const { return p_; }

private:
    T *p_;
};

// A COM interface pointer, released when it goes.
template <class T>
class ComPtr {
public:
    ComPtr() : p_(nullptr) {}
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    // The slot for a call that hands out a new reference; releases what was held.
    T **out() { Reset(); return &p_; }
    void **out_void() { return reinterpret_cast<void **>(out()); }
    void Reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T *p_;
};

// COM on this thread for the owner's lifetime: balanced with CoUninitialize when CoInitializeEx succeeded
// (S_FALSE, already initialised, counts as success and is balanced too). The single-threaded apartment by
// default, which windows need; a thread that COM has already put in the other kind of apartment stays in it
// (RPC_E_CHANGED_MODE, not balanced).
class ScopedCoInit {
public:
    explicit ScopedCoInit(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ScopedCoInit()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ScopedCoInit(const ScopedCoInit &) = delete;
    ScopedCoInit &operator=(const ScopedCoInit &) = delete;
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

#endif
