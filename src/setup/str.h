// str.h -- a small growable 8-bit string for the stub: no exceptions, no standard library containers (they pull
// the C++ runtime's exception machinery into a binary that must stay small). Memory exhaustion aborts.
#ifndef SETUP_STR_H
#define SETUP_STR_H

#include <stdarg.h>
#include <stddef.h>

class Str {
public:
    Str();
    Str(const char *s);
    Str(const char *s, size_t n);
    Str(const Str &other);
    Str(Str &&other) noexcept;
    Str &operator=(const Str &other);
    Str &operator=(Str &&other) noexcept;
    Str &operator=(const char *s);
    ~Str();

    const char *c_str() const { return data_ ? data_ : ""; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char operator[](size_t i) const { return data_[i]; }
    // The last character, or 0 when empty.
    char back() const { return size_ ? data_[size_ - 1] : 0; }

    Str &append(const char *s);
    Str &append(const char *s, size_t n);
    Str &append(char c);
    Str &append(const Str &s) { return append(s.c_str(), s.size()); }
    Str &operator+=(const char *s) { return append(s); }
    Str &operator+=(const Str &s) { return append(s); }
    Str &operator+=(char c) { return append(c); }

    // Shortens the string to n characters (no effect when it is not longer).
    void truncate(size_t n);
    // Removes the last n characters, or all of them when there are fewer.
    void drop_back(size_t n) { truncate(size_ > n ? size_ - n : 0); }
    void clear() { truncate(0); }

    // Returns the text formatted as printf would.
    static Str format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
    static Str vformat(const char *fmt, va_list ap);

private:
    void reserve(size_t n);
    char *data_;
    size_t size_;
    size_t cap_;
};

inline Str operator+(const Str &a, const char *b) { Str r(a); r += b; return r; }
inline Str operator+(const Str &a, const Str &b) { Str r(a); r += b; return r; }
bool operator==(const Str &a, const char *b);
inline bool operator==(const Str &a, const Str &b) { return a == b.c_str(); }
inline bool operator!=(const Str &a, const char *b) { return !(a == b); }

#endif
