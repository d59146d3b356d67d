// pak_os.h -- what the package reader needs from the platform: a file read at given offsets from any thread,
// and threads with one lock and one condition. pak_os_posix.cpp and pak_os_win32.cpp implement it.
#ifndef PAK_OS_H
#define PAK_OS_H

#include <stdint.h>

namespace pak_os {

// An open package file, read at offsets counted from where its descriptor stood when it was adopted. Reads
// may come from several threads at once.
class File {
public:
    File() {}
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Opens path for reading. Returns true; false with errno set when it cannot be opened.
    bool Open(const char *path);
    // Takes over the open descriptor fd (closed by the destructor, and here when it fails); offsets count from
    // fd's current position. Returns true; false when fd is not an open, seekable file.
    bool Adopt(int fd);
    // Returns the number of bytes from the first offset to the end of the file.
    int64_t Length() const { return length_; }
    // Reads up to n bytes at offset into buf. Returns the count read (fewer only at the end of the file), or
    // -1 with errno set on a read error.
    long ReadAt(int64_t offset, void *buf, long n);

private:
    struct Lock;

    int fd_ = -1;
    int64_t base_ = 0;
    int64_t length_ = 0;
    Lock *lock_ = nullptr;   // Windows: serialises reads, which move the one file position; unused elsewhere
};

// A lock with one condition variable.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;
    // Returns false when the platform could not create the lock (the object must then not be used).
    bool ok() const { return impl_ != nullptr; }
    void Lock();
    void Unlock();
    // Releases the lock, sleeps until NotifyAll, and takes the lock again (spurious wake-ups are possible).
    void Wait();
    void NotifyAll();

private:
    struct Impl;
    Impl *impl_;
};

// A thread that runs one function; Join waits for its end.
class Thread {
public:
    Thread() {}
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;
    // Starts fn(arg) on a new thread. Returns true; false when no thread could be created.
    bool Start(void (*fn)(void *), void *arg);
    // Waits until the thread has ended; does nothing when it was never started.
    void Join();

    struct Impl;

private:
    Impl *impl_ = nullptr;
};

// Returns the number of processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace pak_os

#endif
