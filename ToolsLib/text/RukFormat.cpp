// The library formatter: the main loop, the directive parser and one function per conversion,
// chosen by the letter through a table.
#include "text/RukFormat.h"

#include "containers/CRukPtr.h"
#include "text/RukAddressText.h"
#include "text/CRukTmpSprintfBuffer.h"

#include "platform/plat.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The longest text one directive of the letters c s D I J M : m produces.
const size_t kTextLimit = 655360;

// The growing output of one call. The first 1024 bytes live inside the object; beyond that the
// bytes move to a heap array that doubles. Once an allocation fails nothing more is copied, but
// the length keeps counting. Used by one call only.
class CFormatOutput {
public:
    CFormatOutput() : m_Heap(0, -1), m_pData(m_Inline), m_Capacity(sizeof(m_Inline)), m_Used(0), m_Ok(true) {}
    CFormatOutput(const CFormatOutput&) = delete;
    CFormatOutput& operator=(const CFormatOutput&) = delete;

    void Append(const char* bytes, size_t count)
    {
        if (count == 0)
            return;
        if (char* at = Reserve(count))
            std::memcpy(at, bytes, count);
    }

    void AppendFill(char c, size_t count)
    {
        if (count == 0)
            return;
        if (char* at = Reserve(count))
            std::memset(at, c, count);
    }

    // Marks the output as failed (the result will be the empty string).
    void Fail() { m_Ok = false; }

    bool Ok() const { return m_Ok; }
    int64_t Used() const { return m_Used; }
    const char* Data() const { return m_pData; }

private:
    // Room for count more bytes, or null when the output has failed.
    char* Reserve(size_t count)
    {
        int64_t needed = m_Used + int64_t(count);
        if (m_Ok && needed > m_Capacity && !Grow(needed))
            m_Ok = false;
        if (!m_Ok) {
            m_Used = needed;
            return nullptr;
        }
        char* at = m_pData + m_Used;
        m_Used = needed;
        return at;
    }

    // Twice the needed length, at least 32 and at most INT_MAX bytes.
    bool Grow(int64_t needed)
    {
        if (needed >= INT_MAX)
            return false;
        int64_t capacity = needed * 2;
        if (capacity < 32)
            capacity = 32;
        if (capacity > INT_MAX)
            capacity = INT_MAX;
        if (!m_Heap.Resize(uint64_t(capacity)))
            return false;
        if (m_pData == m_Inline)
            std::memcpy(m_Heap.Data(), m_Inline, size_t(m_Used));
        m_pData = m_Heap.Data();
        m_Capacity = capacity;
        return true;
    }

    // The first 1024 bytes.
    char m_Inline[1024];
    // The bytes once they outgrow m_Inline.
    CRukPtr<char> m_Heap;
    // m_Inline or m_Heap's data.
    char* m_pData;
    // Bytes available at m_pData.
    int64_t m_Capacity;
    // Bytes produced so far, also those no longer copied after a failure.
    int64_t m_Used;
    // Cleared when the output could not grow.
    bool m_Ok;
};

// A scratch buffer taken from the process-wide free list on first use and given back when the
// call ends. Used by one call only.
class CScratch {
public:
    CScratch() = default;
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;
    ~CScratch() { CRukTmpSprintfBuffer::GiveBack(m_pBuffer); }

    // The buffer's kSize bytes, or null when no buffer can be had.
    char* Get()
    {
        if (m_pBuffer == nullptr)
            m_pBuffer = CRukTmpSprintfBuffer::Take();
        return m_pBuffer != nullptr ? m_pBuffer->m_pBuffer : nullptr;
    }

private:
    // The buffer taken, or null.
    CRukTmpSprintfBuffer* m_pBuffer = nullptr;
};

// Size prefixes that change how the argument is read.
enum ESize { eSizeNone, eSizeH, eSizeHH, eSizeL, eSizeLL, eSizeZ };

// One parsed directive.
struct SDirective {
    bool left = false;       // '-': fill after the text
    bool plus = false;       // '+'
    bool blank = false;      // ' '
    bool alternate = false;  // '#' (handed to the C runtime only)
    bool zero = false;       // the width began with '0'
    int32_t width = -1;      // -1: none
    bool dot = false;        // a '.' was given (for the C runtime, "." alone means precision 0)
    int32_t precision = -1;  // -1: none
    ESize size = eSizeNone;
    bool unsignedD = false;  // '_' before D
    bool groupD = false;     // ',' before D
};

// Reads decimal digits, saturating at INT_MAX.
int32_t ReadNumber(const char*& p)
{
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            value = INT_MAX;
        ++p;
    }
    return int32_t(value);
}

// Appends text of len bytes with the width and precision rules of the letters the formatter
// handles itself: the precision cuts, both are limited to kTextLimit, and the fill goes in front
// (zeros when zeroFill) or, with '-', behind.
void AppendFitted(CFormatOutput& out, const SDirective& d, const char* text, size_t len, bool zeroFill)
{
    if (d.precision >= 0 && size_t(d.precision) < len)
        len = size_t(d.precision);
    if (len > kTextLimit)
        len = kTextLimit;
    size_t width = d.width < 0 ? 0 : size_t(d.width);
    if (width > kTextLimit)
        width = kTextLimit;
    if (width < len)
        width = len;
    if (d.left) {
        out.Append(text, len);
        out.AppendFill(' ', width - len);
    } else {
        out.AppendFill(zeroFill ? '0' : ' ', width - len);
        out.Append(text, len);
    }
}

// Whether b is a UTF-8 continuation byte (10xxxxxx).
inline bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Bytes of the UTF-8 character at i: a lead byte with all its continuation bytes, or cut off by
// the end of the text; any other byte on its own.
size_t CharSize(const unsigned char* bytes, size_t len, size_t i)
{
    unsigned char b = bytes[i];
    size_t follow = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
    size_t k = 0;
    while (k < follow && i + 1 + k < len && IsContinuation(bytes[i + 1 + k]))
        ++k;
    if (k == follow || i + 1 + k == len)
        return 1 + k;
    return 1;
}

// Number of UTF-8 characters in the text.
size_t CountChars(const unsigned char* bytes, size_t len)
{
    size_t n = 0;
    for (size_t i = 0; i < len; i += CharSize(bytes, len, i))
        ++n;
    return n;
}

// Byte offset of the end of the first chars characters.
size_t OffsetAfterChars(const unsigned char* bytes, size_t len, size_t chars)
{
    size_t i = 0;
    for (; chars > 0 && i < len; --chars)
        i += CharSize(bytes, len, i);
    return i;
}

// Appends text with the width and precision rules of %S %U %ls %lc, which count UTF-8
// characters and have no length limit.
void AppendChars(CFormatOutput& out, const SDirective& d, const char* text, size_t len)
{
    if (d.width <= 0 && d.precision < 0) {
        // Nothing to count: the bytes go out as they are.
        out.Append(text, len);
        return;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t n = CountChars(bytes, len);
    if (d.precision >= 0 && size_t(d.precision) < n) {
        size_t keep = size_t(d.precision);
        if (!d.left && d.width > 0) {
            // Right-justified in a field: the last characters remain.
            size_t skip = OffsetAfterChars(bytes, len, n - keep);
            text += skip;
            len -= skip;
        } else {
            len = OffsetAfterChars(bytes, len, keep);
        }
        n = keep;
    }
    size_t fill = d.width > 0 && size_t(d.width) > n ? size_t(d.width) - n : 0;
    if (d.left) {
        out.Append(text, len);
        out.AppendFill(' ', fill);
    } else {
        out.AppendFill(' ', fill);
        out.Append(text, len);
    }
}

// The decimal text of a %D value into buffer (at least 32 bytes); returns its length.
size_t FormatDecimal(char* buffer, int64_t value, const SDirective& d)
{
    if (value == 0) {
        buffer[0] = '0';
        return 1;
    }
    char sign = 0;
    uint64_t magnitude;
    if (d.unsignedD) {
        magnitude = uint64_t(value);
    } else if (value < 0) {
        sign = '-';
        magnitude = 0 - uint64_t(value);
    } else {
        magnitude = uint64_t(value);
        if (d.plus)
            sign = '+';
    }
    // Digits from the right, a comma between groups of three when grouping.
    char digits[32];
    size_t n = 0;
    int inGroup = 0;
    while (magnitude != 0) {
        if (d.groupD && inGroup == 3) {
            digits[n++] = ',';
            inGroup = 0;
        }
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
        ++inGroup;
    }
    size_t len = 0;
    if (sign != 0)
        buffer[len++] = sign;
    while (n > 0)
        buffer[len++] = digits[--n];
    return len;
}

// The hex dump of count bytes at bytes into buffer (room for 66 bytes per line of 16); returns
// its length. Nothing for a count of 0 or less or above 65,536.
size_t FormatHexDump(char* buffer, const unsigned char* bytes, int32_t count)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (count <= 0 || count > 65536)
        return 0;
    size_t n = 0;
    for (int32_t start = 0; start < count; start += 16) {
        int32_t inLine = count - start < 16 ? count - start : 16;
        for (int32_t k = 0; k < 16; ++k) {
            if (k < inLine) {
                unsigned char b = bytes[start + k];
                buffer[n++] = (b < 0x20 || b == 0x7F) ? '.' : char(b);
            } else {
                buffer[n++] = ' ';
            }
        }
        buffer[n++] = ' ';
        for (int32_t k = 0; k < inLine; ++k) {
            unsigned char b = bytes[start + k];
            buffer[n++] = ' ';
            buffer[n++] = kHex[b >> 4];
            buffer[n++] = kHex[b & 0xF];
        }
        buffer[n++] = '\n';
    }
    return n;
}

// The MAC address text of six bytes into buffer (at least 18 bytes); returns its length.
size_t FormatMac(char* buffer, const unsigned char* bytes)
{
    static const char kHex[] = "0123456789abcdef";
    size_t n = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            buffer[n++] = ':';
        buffer[n++] = kHex[bytes[i] >> 4];
        buffer[n++] = kHex[bytes[i] & 0xF];
    }
    return n;
}

// Writes the directive for the C runtime's formatter: the flags, width and precision as given
// (numbers in place of '*'), then sizePrefix and the letter.
void BuildStandardDirective(char* directive, const SDirective& d, const char* sizePrefix, char letter)
{
    char* p = directive;
    *p++ = '%';
    if (d.left)
        *p++ = '-';
    if (d.plus)
        *p++ = '+';
    if (d.blank)
        *p++ = ' ';
    if (d.alternate)
        *p++ = '#';
    if (d.zero)
        *p++ = '0';
    if (d.width >= 0)
        p += std::snprintf(p, 12, "%d", int(d.width));
    if (d.dot) {
        *p++ = '.';
        if (d.precision >= 0)
            p += std::snprintf(p, 12, "%d", int(d.precision));
    }
    while (*sizePrefix != 0)
        *p++ = *sizePrefix++;
    *p++ = letter;
    *p = 0;
}

// Formats one value with the C runtime's formatter into the scratch buffer and appends the text
// (at most kTextLimit bytes).
template <class T>
void AppendStandard(CFormatOutput& out, CScratch& scratch, const SDirective& d, const char* sizePrefix, char letter,
                    T value)
{
    char* buffer = scratch.Get();
    if (buffer == nullptr) {
        out.Fail();
        return;
    }
    char directive[64];
    BuildStandardDirective(directive, d, sizePrefix, letter);
    int written = std::snprintf(buffer, CRukTmpSprintfBuffer::kSize, directive, value);
    if (written <= 0)
        return;
    out.Append(buffer, size_t(written) < kTextLimit ? size_t(written) : kTextLimit);
}

// Appends the UTF-8 form of a NUL-terminated UTF-16 text (%U, %ls).
void AppendWideText(CFormatOutput& out, const SDirective& d, const WCHAR* text)
{
    static const WCHAR kNull[] = PLAT_W("(null)");
    CRukString utf8 = CRukString::WideToUtf8(CRukString::FromWide(text != nullptr ? text : kNull, -1, true));
    AppendChars(out, d, utf8.Text(), size_t(utf8.Length()));
}

// Appends the UTF-8 form of one UTF-16 unit (%lc); a zero unit gives one zero byte.
void AppendWideUnit(CFormatOutput& out, const SDirective& d, unsigned unit)
{
    unsigned char bytes[2] = {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)};
    CRukString utf8 = CRukString::WideToUtf8(CRukString(reinterpret_cast<const char*>(bytes), 2));
    AppendChars(out, d, utf8.Text(), size_t(utf8.Length()));
}

// Reads the flags, in any order; a '0' here is the start of the width.
const char* ParseFlags(const char* p, SDirective& d)
{
    for (;; ++p) {
        if (*p == '-')
            d.left = true;
        else if (*p == '+')
            d.plus = true;
        else if (*p == ' ')
            d.blank = true;
        else if (*p == '#')
            d.alternate = true;
        else if (*p == '0')
            d.zero = true;
        else
            return p;
    }
}

// Reads the width and the precision, each written out or taken from the arguments ('*').
const char* ParseWidthAndPrecision(const char* p, SDirective& d, va_list& args)
{
    if (*p == '*') {
        int32_t width = va_arg(args, int32_t);
        // A negative width from the arguments left-justifies, as in C.
        if (width < 0) {
            d.left = true;
            width = width == INT_MIN ? INT_MAX : -width;
        }
        d.width = width;
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        d.width = ReadNumber(p);
    } else if (d.zero) {
        d.width = 0;
    }
    if (*p != '.')
        return p;
    d.dot = true;
    ++p;
    if (*p == '*') {
        int32_t precision = va_arg(args, int32_t);
        // A negative precision from the arguments counts as none, as in C.
        if (precision < 0)
            d.dot = false;
        else
            d.precision = precision;
        ++p;
    } else if (*p >= '0' && *p <= '9') {
        d.precision = ReadNumber(p);
    }
    return p;
}

// Reads the size prefix ('F' and 'N' are accepted and mean nothing), then the '_' and ','
// markers of %D.
const char* ParseSize(const char* p, SDirective& d)
{
    switch (*p) {
    case 'h':
        ++p;
        d.size = eSizeH;
        if (*p == 'h') {
            ++p;
            d.size = eSizeHH;
        }
        break;
    case 'l':
        ++p;
        d.size = eSizeL;
        if (*p == 'l') {
            ++p;
            d.size = eSizeLL;
        }
        break;
    case 'L':
        ++p;
        d.size = eSizeLL;
        break;
    case 'z':
        ++p;
        d.size = eSizeZ;
        break;
    case 'F':
    case 'N':
        ++p;
        break;
    default:
        break;
    }
    while (*p == '_' || *p == ',') {
        if (*p == '_')
            d.unsignedD = true;
        else
            d.groupD = true;
        ++p;
    }
    return p;
}

// The text for a null pointer argument.
const char kNull[] = "(null)";

// What one conversion works with: the output, the scratch buffer, the parsed directive, its letter
// and the arguments. Lives for one directive.
struct SConversion {
    CFormatOutput& out;
    CScratch& scratch;
    const SDirective& d;
    char letter;
    va_list& args;
};

// %%
void ConvertPercent(SConversion& c)
{
    c.out.Append("%", 1);
}

// %d %i %o %u %x %X through the C runtime, with the size prefix that reads the argument.
void ConvertInteger(SConversion& c)
{
    const SDirective& d = c.d;
    if (d.size == eSizeLL || d.size == eSizeZ)
        AppendStandard(c.out, c.scratch, d, "ll", c.letter, va_arg(c.args, long long));
    else
        AppendStandard(c.out, c.scratch, d,
                       d.size == eSizeH    ? "h"
                       : d.size == eSizeHH ? "hh"
                                           : "",
                       c.letter, va_arg(c.args, int));
}

// %e %E %f %g %G through the C runtime; without 'l' or 'L' the value is shown as a float.
void ConvertFloat(SConversion& c)
{
    double value = va_arg(c.args, double);
    if (c.d.size != eSizeL && c.d.size != eSizeLL)
        value = double(float(value));
    AppendStandard(c.out, c.scratch, c.d, "", c.letter, value);
}

// %p through the C runtime.
void ConvertPointer(SConversion& c)
{
    AppendStandard(c.out, c.scratch, c.d, "", c.letter, va_arg(c.args, void*));
}

// %c one byte (a zero byte gives no text), %lc one UTF-16 unit.
void ConvertChar(SConversion& c)
{
    if (c.d.size == eSizeL) {
        AppendWideUnit(c.out, c.d, unsigned(va_arg(c.args, int)) & 0xFFFF);
    } else {
        char ch = char(va_arg(c.args, int) & 0xFF);
        AppendFitted(c.out, c.d, &ch, ch != 0 ? 1 : 0, false);
    }
}

// %s a byte text, %ls a UTF-16 text.
void ConvertText(SConversion& c)
{
    if (c.d.size == eSizeL) {
        AppendWideText(c.out, c.d, va_arg(c.args, const WCHAR*));
        return;
    }
    const char* text = va_arg(c.args, const char*);
    if (text == nullptr)
        text = kNull;
    // Never read further than the text may be used: the precision, or the limit.
    size_t most = c.d.precision >= 0 && size_t(c.d.precision) < kTextLimit ? size_t(c.d.precision) : kTextLimit;
    AppendFitted(c.out, c.d, text, strnlen(text, most), false);
}

// %U a UTF-16 text.
void ConvertWideText(SConversion& c)
{
    AppendWideText(c.out, c.d, va_arg(c.args, const WCHAR*));
}

// %S a CRukString.
void ConvertString(SConversion& c)
{
    const CRukString* string = va_arg(c.args, const CRukString*);
    if (string == nullptr) {
        AppendChars(c.out, c.d, kNull, sizeof(kNull) - 1);
        return;
    }
    // Shared while in use, so another holder may drop it meanwhile.
    CRukString held(*string);
    AppendChars(c.out, c.d, held.Text(), size_t(held.Length()));
}

// %D a 64-bit decimal, signed unless '_', grouped with ','.
void ConvertDecimal(SConversion& c)
{
    int64_t value = va_arg(c.args, long long);
    char text[32];
    size_t len = FormatDecimal(text, value, c.d);
    AppendFitted(c.out, c.d, text, len, c.d.zero && text[0] != '-');
}

// %I an IPv4 address in host order.
void ConvertIPv4(SConversion& c)
{
    char text[16];
    FormatIPv4(text, uint32_t(va_arg(c.args, unsigned)));
    AppendFitted(c.out, c.d, text, std::strlen(text), false);
}

// %J the 16 bytes of an IPv6 address.
void ConvertIPv6(SConversion& c)
{
    const void* address = va_arg(c.args, const void*);
    char text[40];
    const char* shown = address != nullptr ? FormatIPv6(text, address) : kNull;
    AppendFitted(c.out, c.d, shown, std::strlen(shown), false);
}

// %M and %: the six bytes of a MAC address.
void ConvertMac(SConversion& c)
{
    const unsigned char* mac = va_arg(c.args, const unsigned char*);
    char text[18];
    if (mac == nullptr)
        AppendFitted(c.out, c.d, kNull, sizeof(kNull) - 1, false);
    else
        AppendFitted(c.out, c.d, text, FormatMac(text, mac), false);
}

// %m a hex dump of a byte array and its length (both arguments are read, also for a null array).
void ConvertHexDump(SConversion& c)
{
    const unsigned char* bytes = va_arg(c.args, const unsigned char*);
    int32_t count = va_arg(c.args, int32_t);
    if (bytes == nullptr) {
        AppendFitted(c.out, c.d, kNull, sizeof(kNull) - 1, false);
        return;
    }
    char* buffer = c.scratch.Get();
    if (buffer == nullptr) {
        c.out.Fail();
        return;
    }
    AppendFitted(c.out, c.d, buffer, FormatHexDump(buffer, bytes, count), false);
}

using FConvert = void (*)(SConversion&);

// The conversion of each letter, null where the letter is not one of this formatter's.
struct SConversionTable {
    FConvert byLetter[256] = {};

    constexpr void Set(const char* letters, FConvert convert)
    {
        for (; *letters != 0; ++letters)
            byLetter[static_cast<unsigned char>(*letters)] = convert;
    }

    constexpr SConversionTable()
    {
        Set("%", ConvertPercent);
        Set("diouxX", ConvertInteger);
        Set("eEfgG", ConvertFloat);
        Set("p", ConvertPointer);
        Set("c", ConvertChar);
        Set("s", ConvertText);
        Set("U", ConvertWideText);
        Set("S", ConvertString);
        Set("D", ConvertDecimal);
        Set("I", ConvertIPv4);
        Set("J", ConvertIPv6);
        Set("M:", ConvertMac);
        Set("m", ConvertHexDump);
    }
};

constexpr SConversionTable kConversions;

// Formats the directive that starts at the '%' at start and returns the position after it.
const char* FormatDirective(CFormatOutput& out, CScratch& scratch, const char* start, va_list& args)
{
    SDirective d;
    const char* p = ParseFlags(start + 1, d);
    p = ParseWidthAndPrecision(p, d, args);
    p = ParseSize(p, d);

    char letter = *p;
    if (letter == 0) {
        // The format ended inside the directive: its text stays as written.
        out.Append(start, size_t(p - start));
        return p;
    }
    ++p;
    FConvert convert = kConversions.byLetter[static_cast<unsigned char>(letter)];
    if (convert == nullptr) {
        // Not a conversion of this formatter (%n among them): the directive stays as written and
        // takes no argument.
        out.Append(start, size_t(p - start));
        return p;
    }
    SConversion conversion{out, scratch, d, letter, args};
    convert(conversion);
    return p;
}

// The main loop: literal text up to each '%', then the directive.
CRukString FormatList(const char* format, va_list& args)
{
    CFormatOutput out;
    CScratch scratch;
    const char* p = format;
    while (*p != 0) {
        const char* percent = std::strchr(p, '%');
        if (percent == nullptr) {
            out.Append(p, std::strlen(p));
            break;
        }
        out.Append(p, size_t(percent - p));
        p = FormatDirective(out, scratch, percent, args);
    }
    if (!out.Ok() || out.Used() >= INT_MAX)
        return CRukString();
    return CRukString(out.Data(), int32_t(out.Used()));
}

}  // namespace

void VFormat(CRukString& out, const char* format, va_list arguments)
{
    CRukString result;
    try {
        if (format == nullptr) {
            result = CRukString("(null format string)");
        } else if (*format != 0) {
            va_list args;
            va_copy(args, arguments);
            try {
                result = FormatList(format, args);
            } catch (...) {
                va_end(args);
                throw;
            }
            va_end(args);
        }
    } catch (...) {
        // Out of memory somewhere: the result is the empty string; the formatter never throws.
        result = CRukString();
    }
    out = std::move(result);
}

CRukString& CRukString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VFormat(*this, format, args);
    va_end(args);
    return *this;
}

CRukString CRukString::Formatted(const char* format, ...)
{
    CRukString result;
    va_list args;
    va_start(args, format);
    VFormat(result, format, args);
    va_end(args);
    return result;
}
