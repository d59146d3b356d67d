// pak_os_win32.cpp -- the package reader's platform layer on Windows (see pak_os.h): kernel32 only.

#include "pak_os.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

namespace pak_os {

// Reads go to the file position under a lock rather than each with an offset of its own (OVERLAPPED): under
// Wine every read with an OVERLAPPED costs a round trip to the server, to post a completion that nothing waits
// for, while the position is the process's own and a plain read is one system call.
struct File::Lock {
    CRITICAL_SECTION section;
};

File::~File()
{
    if (fd_ >= 0)
        _close(fd_);
    if (lock_) {
        DeleteCriticalSection(&lock_->section);
        free(lock_);
    }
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
    Lock *lock = at < 0 || size < 0 ? nullptr : (Lock *)malloc(sizeof *lock);
    if (!lock) {
        int e = at < 0 || size < 0 ? errno : ENOMEM;
        _close(fd);
        errno = e;
        return false;
    }
    InitializeCriticalSection(&lock->section);
    lock_ = lock;
    fd_ = fd;
    base_ = at;
    length_ = size > at ? size - at : 0;
    return true;
}

long File::ReadAt(int64_t offset, void *buf, long n)
{
    HANDLE h = (HANDLE)_get_osfhandle(fd_);
    long got = 0;
    EnterCriticalSection(&lock_->section);
    LARGE_INTEGER at;
    at.QuadPart = base_ + offset;
    bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
    while (ok && got < n) {
        DWORD done = 0;
        ok = ReadFile(h, (char *)buf + got, (DWORD)(n - got), &done, nullptr) != 0;
        if (!ok || done == 0)
            break;
        got += (long)done;
    }
    LeaveCriticalSection(&lock_->section);
    if (!ok) {
        errno = EIO;
        return -1;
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
