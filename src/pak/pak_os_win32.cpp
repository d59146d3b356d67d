// pak_os_win32.cpp -- the package reader's platform layer on Windows (see pak_os.h): kernel32 only.

#include "pak_os.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

namespace pak_os {

File::~File()
{
    if (fd_ >= 0)
        _close(fd_);
}

bool File::Open(const char *path)
{
    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return false;
    return Adopt(fd);
}

bool File::Adopt(int fd)
{
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    int64_t at = _lseeki64(fd, 0, SEEK_CUR);
    int64_t size = _filelengthi64(fd);
    if (at < 0 || size < 0) {
        int e = errno;
        _close(fd);
        errno = e;
        return false;
    }
    fd_ = fd;
    base_ = at;
    length_ = size > at ? size - at : 0;
    return true;
}

long File::ReadAt(int64_t offset, void *buf, long n)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd_);
    long got = 0;
    while (got < n) {
        // A read with an offset of its own: threads reading the one handle do not disturb each other.
        OVERLAPPED at = {};
        uint64_t where = (uint64_t)(base_ + offset + got);
        at.Offset = (DWORD)where;
        at.OffsetHigh = (DWORD)(where >> 32);
        DWORD done = 0;
        if (!ReadFile(h, (char *)buf + got, (DWORD)(n - got), &done, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            errno = EIO;
            return -1;
        }
        if (done == 0)
            break;
        got += (long)done;
    }
    return got;
}

struct Monitor::Impl {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE cond;
};

Monitor::Monitor() : impl_((Impl *)malloc(sizeof(Impl)))
{
    if (!impl_)
        return;
    InitializeCriticalSection(&impl_->lock);
    InitializeConditionVariable(&impl_->cond);
}

Monitor::~Monitor()
{
    if (!impl_)
        return;
    DeleteCriticalSection(&impl_->lock);
    free(impl_);
}

void Monitor::Lock() { EnterCriticalSection(&impl_->lock); }
void Monitor::Unlock() { LeaveCriticalSection(&impl_->lock); }
void Monitor::Wait() { SleepConditionVariableCS(&impl_->cond, &impl_->lock, INFINITE); }
void Monitor::NotifyAll() { WakeAllConditionVariable(&impl_->cond); }

struct Thread::Impl {
    HANDLE thread;
    void (*fn)(void *);
    void *arg;
};

namespace {

DWORD WINAPI Trampoline(LPVOID p)
{
    Thread::Impl *t = (Thread::Impl *)p;
    t->fn(t->arg);
    return 0;
}

}  // namespace

Thread::~Thread() { Join(); }

bool Thread::Start(void (*fn)(void *), void *arg)
{
    Impl *t = (Impl *)malloc(sizeof(Impl));
    if (!t)
        return false;
    t->fn = fn;
    t->arg = arg;
    // A small stack: the thread only inflates into buffers on the heap.
    t->thread = CreateThread(nullptr, 64 * 1024, Trampoline, t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t->thread) {
        free(t);
        return false;
    }
    impl_ = t;
    return true;
}

void Thread::Join()
{
    if (!impl_)
        return;
    WaitForSingleObject(impl_->thread, INFINITE);
    CloseHandle(impl_->thread);
    free(impl_);
    impl_ = nullptr;
}

int ProcessorCount()
{
    DWORD_PTR process = 0, system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1)
            n++;
    return n > 0 ? n : 1;
}

}  // namespace pak_os
