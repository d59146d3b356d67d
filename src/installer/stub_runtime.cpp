// stub_runtime.cpp -- the C++ runtime hooks of the stub, without exceptions: memory exhaustion and a call of a
// pure virtual function end the process. Without these the linker pulls the exception unwinder and the
// symbol demangler of the C++ runtime into the stub (about 60 KB).
#include <stdlib.h>

#include <new>

void *operator new(size_t size)
{
    void *p = malloc(size ? size : 1);
    if (!p)
        abort();
    return p;
}

void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }

extern "C" void __cxa_pure_virtual() { abort(); }
