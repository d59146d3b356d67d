// gtest_mingw_threads.h -- force-included before GoogleTest in the MinGW cross build.
//
// MinGW's win32 thread model has no std::mutex or std::condition_variable, which GoogleTest's Notification
// (a latch for its own thread tests) is written with. GoogleTest takes a Notification from outside when
// GTEST_HAS_NOTIFICATION_ is set; this one is a manual-reset Win32 event. Everything else of GoogleTest's
// threading on Windows uses Win32 already.
#ifndef TESTS_WIN_GTEST_MINGW_THREADS_H
#define TESTS_WIN_GTEST_MINGW_THREADS_H

#ifdef __cplusplus
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    // Lets every waiting thread go on.
    void Notify() { SetEvent(event_); }
    // Blocks until Notify has been called.
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing
#endif

#endif
