// CRukString: conversions between UTF-8, UTF-16 units held as bytes, and the ANSI code page.
// UTF-16 strings hold their units little-endian, two bytes each, whatever the host.
#include "text/CRukString.h"

#include "containers/CRukPtr.h"

#include "platform/plat.h"

#include <cstring>

namespace {

// Whether b is a UTF-8 continuation byte (10xxxxxx).
inline bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Unit i of a UTF-16 string held as little-endian bytes.
inline unsigned UnitAt(const unsigned char* bytes, int32_t i)
{
    return unsigned(bytes[2 * i]) | (unsigned(bytes[2 * i + 1]) << 8);
}

}  // namespace

CRukString CRukString::WideToUtf8(CRukString wide)
{
    int32_t length = wide.Length();
    if (length == 0 || (length & 1) != 0)
        return CRukString();
    int32_t units = length / 2;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(wide.Text());

    // At most three bytes a unit; a failed allocation throws "Memory allocation error".
    CRukPtr<char> buffer(uint64_t(units) * 3, 1);
    unsigned char* out = reinterpret_cast<unsigned char*>(buffer.Data());
    int64_t n = 0;
    for (int32_t i = 0; i < units; ++i) {
        unsigned u = UnitAt(in, i);
        if (u < 0x80) {
            out[n++] = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            out[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            // Surrogates too: each unit on its own, no pairing.
            out[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    if (n > kMaxLength)
        return CRukString();
    return CRukString(buffer.Data(), int32_t(n));
}

CRukString CRukString::Utf8ToWide(CRukString utf8)
{
    int32_t length = utf8.Length();
    if (length == 0)
        return CRukString();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(utf8.Text());

    // At most one unit a byte, two bytes a unit; a failed allocation throws
    // "Memory allocation error".
    CRukPtr<char> buffer(uint64_t(length) * 2, 1);
    unsigned char* out = reinterpret_cast<unsigned char*>(buffer.Data());
    int64_t n = 0;
    int32_t i = 0;
    while (i < length) {
        unsigned b = in[i];
        unsigned u;
        if ((b & 0xE0) == 0xC0 && i + 1 < length && IsContinuation(in[i + 1])) {
            u = ((b & 0x1F) << 6) | (in[i + 1] & 0x3Fu);
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < length && IsContinuation(in[i + 1]) && IsContinuation(in[i + 2])) {
            u = ((b & 0x0F) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
            i += 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < length && IsContinuation(in[i + 1]) && IsContinuation(in[i + 2]) &&
                   IsContinuation(in[i + 3])) {
            // A character beyond the 16-bit range has no single unit: it becomes '_'.
            u = '_';
            i += 4;
        } else {
            // Any other byte stands for the unit of its own value.
            u = b;
            i += 1;
        }
        out[n++] = static_cast<unsigned char>(u & 0xFF);
        out[n++] = static_cast<unsigned char>(u >> 8);
    }
    if (n > kMaxLength)
        return CRukString();
    return CRukString(buffer.Data(), int32_t(n));
}

CRukString CRukString::WideToAnsi(CRukString wide)
{
    try {
        int32_t length = wide.Length();
        if (length == 0 || (length & 1) != 0)
            return CRukString();
        int32_t units = length / 2;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(wide.Text());
        if (UnitAt(in, units - 1) == 0)
            --units;
        if (units == 0)
            return CRukString();

        // The units in the platform's own unit type, for the system call.
        CRukPtr<WCHAR> units16(uint64_t(units), 1);
        for (int32_t i = 0; i < units; ++i)
            units16[i] = static_cast<WCHAR>(UnitAt(in, i));

        int size = plat::WideCharToMultiByte(CP_ACP, 0, units16.Data(), units, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return CRukString();
        CRukString ansi(static_cast<int32_t>(size));
        char* out = ansi.GetWritableData();
        if (out == nullptr)
            return CRukString();
        int written = plat::WideCharToMultiByte(CP_ACP, 0, units16.Data(), units, out, size, nullptr, nullptr);
        if (written <= 0)
            return CRukString();
        ansi.Truncate(written);
        return ansi;
    } catch (...) {
        return CRukString();
    }
}

CRukString CRukString::FromWide(const WCHAR* units, int32_t count, bool borrow)
{
    if (units == nullptr)
        return CRukString();
    if (count < 0) {
        count = 0;
        while (count <= kMaxLength / 2 && units[count] != 0)
            ++count;
    }
    if (count == 0 || count > kMaxLength / 2)
        return CRukString();
    int32_t bytes = count * 2;
    if (borrow)
        return CRukString(CRukStringImp::CreateBorrowed(units, bytes));
    // Copied unit by unit so that the string holds little-endian bytes whatever the host.
    CRukString copy(bytes);
    unsigned char* out = reinterpret_cast<unsigned char*>(copy.GetWritableData());
    if (out == nullptr)
        return CRukString();
    for (int32_t i = 0; i < count; ++i) {
        unsigned u = static_cast<uint16_t>(units[i]);
        out[2 * i] = static_cast<unsigned char>(u & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return copy;
}
