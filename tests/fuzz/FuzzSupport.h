// Helpers shared by the fuzz targets: a property check that says what failed before it stops the
// run (libFuzzer then keeps the input as a reproducer), readable forms of byte texts, a reader of
// values from the fuzz input, and the IPv6 text form worked out independently of the library.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace fuzz {

// Prints where and what failed, with a printf-style explanation, and aborts.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const char* format, ...)
{
    std::fprintf(stderr, "\n%s:%d: property failed: %s\n  ", file, line, condition);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

// The bytes of text with everything outside printable ASCII written as \xNN, in quotes.
inline std::string Show(const char* bytes, size_t length)
{
    std::string shown = "\"";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            shown += char(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
        }
    }
    return shown + "\"";
}

inline std::string Show(const std::string& text)
{
    return Show(text.data(), text.size());
}

// A NUL-terminated heap copy of exactly length + 1 bytes, so that AddressSanitizer reports any
// read past the terminating NUL.
inline std::unique_ptr<char[]> ExactCopy(const char* bytes, size_t length)
{
    std::unique_ptr<char[]> copy(new char[length + 1]);
    if (length != 0)
        std::memcpy(copy.get(), bytes, length);
    copy[length] = '\0';
    return copy;
}

// Reads values from the front of a byte range; past its end every value is zero.
class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}

    uint8_t Byte()
    {
        if (m_Size == 0)
            return 0;
        --m_Size;
        return *m_pData++;
    }

    // Little-endian unsigned value of the given number of bytes (at most 8).
    uint64_t Unsigned(int bytes)
    {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= uint64_t(Byte()) << (8 * i);
        return value;
    }

    // count bytes, zeros past the end of the input.
    std::string Bytes(size_t count)
    {
        std::string bytes(count, '\0');
        size_t available = count < m_Size ? count : m_Size;
        if (available != 0)
            std::memcpy(&bytes[0], m_pData, available);
        m_pData += available;
        m_Size -= available;
        return bytes;
    }

private:
    const uint8_t* m_pData;
    size_t m_Size;
};

// The IPv6 text form of 16 bytes, built from the rule rather than from the library's walk: the
// groups in lower-case hexadecimal without leading zeros, joined by ':', with the first run of
// zero groups (even a single group) replaced by "::", except a single zero group that is the last
// group, which is written as "0".
inline std::string IPv6Text(const unsigned char* bytes)
{
    unsigned groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
    auto join = [&](int from, int to) {
        std::string text;
        for (int i = from; i < to; ++i) {
            char group[8];
            std::snprintf(group, sizeof group, "%x", groups[i]);
            if (i != from)
                text += ':';
            text += group;
        }
        return text;
    };
    int first = 0;
    while (first < 8 && groups[first] != 0)
        ++first;
    int run = 0;
    while (first + run < 8 && groups[first + run] == 0)
        ++run;
    if (first == 8 || (first == 7 && run == 1))
        return join(0, 8);
    return join(0, first) + "::" + join(first + run, 8);
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, ...)                                     \
    do {                                                               \
        if (!(condition))                                              \
            ::fuzz::Fail(__FILE__, __LINE__, #condition, __VA_ARGS__); \
    } while (0)
