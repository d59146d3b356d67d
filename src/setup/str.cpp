// str.cpp -- growable string (see str.h).

#include "str.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Str::Str() : data_(nullptr), size_(0), cap_(0) {}

Str::Str(const char *s) : Str() { append(s); }

Str::Str(const char *s, size_t n) : Str() { append(s, n); }

// Copying goes through append, so even an empty source gets a 32-byte buffer of its own.
Str::Str(const Str &other) : Str() { append(other.c_str(), other.size_); }

// The moved-from string has null data, which c_str() reports as "".
Str::Str(Str &&other) noexcept : data_(other.data_), size_(other.size_), cap_(other.cap_)
{
    other.data_ = nullptr;
    other.size_ = other.cap_ = 0;
}

Str &Str::operator=(const Str &other)
{
    if (this != &other) {
        clear();
        append(other.c_str(), other.size_);
    }
    return *this;
}

Str &Str::operator=(Str &&other) noexcept
{
    if (this != &other) {
        free(data_);
        data_ = other.data_;
        size_ = other.size_;
        cap_ = other.cap_;
        other.data_ = nullptr;
        other.size_ = other.cap_ = 0;
    }
    return *this;
}

Str &Str::operator=(const char *s)
{
    Str copy(s);
    // The copy is made before the move because clear() on this string would write a terminator
    // over s if s pointed into this buffer.
    return *this = static_cast<Str &&>(copy);
}

Str::~Str() { free(data_); }

void Str::reserve(size_t n)
{
    // The capacity counts the terminator, so n characters need n + 1 bytes; growth starts at 32
    // and doubles: n = 100 gives 32, 64, 128.
    if (n + 1 <= cap_)
        return;
    size_t cap = cap_ ? cap_ : 32;
    while (cap < n + 1)
        cap *= 2;
    char *p = static_cast<char *>(realloc(data_, cap));
    if (!p)
        abort();
    data_ = p;
    cap_ = cap;
}

Str &Str::append(const char *s, size_t n)
{
    reserve(size_ + n);
    if (n)
        memmove(data_ + size_, s, n);
    size_ += n;
    // After any append data_ is allocated and terminated, so c_str() returns the buffer itself.
    data_[size_] = 0;
    return *this;
}

Str &Str::append(const char *s) { return s ? append(s, strlen(s)) : *this; }

Str &Str::append(char c) { return append(&c, 1); }

void Str::truncate(size_t n)
{
    // A string with null data has size 0, so nothing is written.
    if (n < size_) {
        size_ = n;
        data_[n] = 0;
    }
}

Str Str::vformat(const char *fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    // A measuring call on a copy of ap, since a call consumes the list; a result of 0 or below
    // (empty output or error) leaves r empty.
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    Str r;
    if (n > 0) {
        r.reserve((size_t)n);
        // reserve(n) gives at least n + 1 bytes, room for the terminator that vsnprintf writes.
        vsnprintf(r.data_, (size_t)n + 1, fmt, ap);
        r.size_ = (size_t)n;
    }
    return r;
}

Str Str::format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Str r = vformat(fmt, ap);
    va_end(ap);
    return r;
}

// A null b compares as "".
bool operator==(const Str &a, const char *b) { return strcmp(a.c_str(), b ? b : "") == 0; }
