// pak_os_posix.cpp -- the package reader's platform layer on POSIX systems (see pak_os.h).

#include "pak_os.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pak_os {

File::~File()
{
    if (fd_ >= 0)
        close(fd_);
}

bool File::Open(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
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
    struct stat st;
    // The current position becomes base_, so ReadAt offsets count from it. Length is the rest of
    // the file: a size of 1000 with the descriptor at 200 gives 800, and a position past the end
    // gives 0.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || fstat(fd, &st) != 0) {
        // errno is saved because close may overwrite it before the caller sees the failure.
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    fd_ = fd;
    base_ = at;
    length_ = st.st_size > at ? (int64_t)st.st_size - at : 0;
    return true;
}

long File::ReadAt(int64_t offset, void *buf, long n)
{
    long got = 0;
    while (got < n) {
        // pread does not move the file position, so threads may read at once without a lock. A
        // short count repeats the call for the rest, EINTR retries, and 0 ends the loop at end of
        // file.
        ssize_t r = pread(fd_, (char *)buf + got, (size_t)(n - got), (off_t)(base_ + offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (long)r;
    }
    return got;
}

struct Monitor::Impl {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// On any failed step impl_ is left null, so ok() reports false. The mutex is destroyed when only
// the condition fails.
Monitor::Monitor() : impl_((Impl *)malloc(sizeof(Impl)))
{
    if (!impl_)
        return;
    if (pthread_mutex_init(&impl_->mutex, nullptr) != 0) {
        free(impl_);
        impl_ = nullptr;
        return;
    }
    if (pthread_cond_init(&impl_->cond, nullptr) != 0) {
        pthread_mutex_destroy(&impl_->mutex);
        free(impl_);
        impl_ = nullptr;
    }
}

Monitor::~Monitor()
{
    if (!impl_)
        return;
    pthread_cond_destroy(&impl_->cond);
    pthread_mutex_destroy(&impl_->mutex);
    free(impl_);
}

void Monitor::Lock() { pthread_mutex_lock(&impl_->mutex); }
void Monitor::Unlock() { pthread_mutex_unlock(&impl_->mutex); }
void Monitor::Wait() { pthread_cond_wait(&impl_->cond, &impl_->mutex); }
void Monitor::NotifyAll() { pthread_cond_broadcast(&impl_->cond); }

struct Thread::Impl {
    pthread_t thread;
    void (*fn)(void *);
    void *arg;
};

namespace {

// Adapts the void fn(void *) signature to the one pthread_create expects.
void *Trampoline(void *p)
{
    Thread::Impl *t = (Thread::Impl *)p;
    t->fn(t->arg);
    return nullptr;
}

}  // namespace

// Joining here means the thread has ended before its Impl, which it reads, is freed.
Thread::~Thread() { Join(); }

bool Thread::Start(void (*fn)(void *), void *arg)
{
    Impl *t = (Impl *)malloc(sizeof(Impl));
    if (!t)
        return false;
    t->fn = fn;
    t->arg = arg;
    if (pthread_create(&t->thread, nullptr, Trampoline, t) != 0) {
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
    pthread_join(impl_->thread, nullptr);
    free(impl_);
    impl_ = nullptr;
}

int ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on error, so any count below 1 becomes 1.
    return n > 0 ? (int)n : 1;
}

}  // namespace pak_os
