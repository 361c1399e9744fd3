// Fuzz target for the library formatter: directives drawn from the fuzz input, each formatted
// with arguments of the types its letter takes, never write past a buffer, agree with the C
// library's snprintf for the conversions they share and give the formatter's own defined text for
// its own conversions.
// Input: a format text up to the first NUL byte; the bytes after it supply the argument values
// (little-endian numbers; strings as a length byte, 0xFF for a null pointer, and their bytes).
#include "FuzzSupport.h"

#include "text/CRukString.h"

#include <climits>
#include <vector>

namespace {

// The longest text of one directive that the formatter produces for its own byte-counted letters,
// and the size of the scratch buffer of the C runtime's conversions.
const size_t kTextLimit = 655360;
// Directives with a larger width or precision are left out, to keep each run short: where the
// text is not cut to kTextLimit the formatter would build texts of up to 2 GiB, and the cut
// itself is covered by the unit tests.
const int64_t kLargest = 70000;

// One directive as the formatter's grammar reads it: '%', flags, width, precision, size prefix,
// '_' and ',' markers, letter.
struct SDirective {
    std::string text;   // from '%' to the letter, as written
    std::string flags;  // '-' '+' ' ' '#' '0' as written
    bool left = false;
    bool zero = false;
    bool starWidth = false;
    std::string widthDigits;
    bool dot = false;
    bool starPrecision = false;
    std::string precisionDigits;
    std::string size;  // "", "h", "hh", "l", "ll", "L", "z", "F" or "N"
    bool unsignedD = false;
    bool groupD = false;
    char letter = 0;  // 0: the format ended inside the directive
};

// Reads the directive at p (a '%') and moves p past it.
SDirective Scan(const char*& p)
{
    SDirective d;
    const char* start = p++;
    while (*p != 0 && std::strchr("-+ #0", *p) != nullptr) {
        d.flags += *p;
        d.left |= *p == '-';
        d.zero |= *p == '0';
        ++p;
    }
    if (*p == '*') {
        d.starWidth = true;
        ++p;
    } else {
        while (*p >= '0' && *p <= '9')
            d.widthDigits += *p++;
    }
    if (*p == '.') {
        d.dot = true;
        ++p;
        if (*p == '*') {
            d.starPrecision = true;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                d.precisionDigits += *p++;
        }
    }
    if (*p == 'h' || *p == 'l') {
        d.size += *p++;
        if (*p == d.size[0])
            d.size += *p++;
    } else if (*p != 0 && std::strchr("LzFN", *p) != nullptr) {
        d.size += *p++;
    }
    while (*p == '_' || *p == ',') {
        d.unsignedD |= *p == '_';
        d.groupD |= *p == ',';
        ++p;
    }
    d.letter = *p;
    if (*p != 0)
        ++p;
    d.text.assign(start, size_t(p - start));
    return d;
}

// The value of a digit string, saturated at INT_MAX; -1 for no digits.
int64_t DigitsValue(const std::string& digits)
{
    if (digits.empty())
        return -1;
    int64_t value = 0;
    for (char c : digits)
        value = std::min<int64_t>(value * 10 + (c - '0'), INT_MAX);
    return value;
}

// What a directive takes from the argument list after its '*' values.
enum class EArg { None, Int, LongLong, Double, Pointer, PointerAndCount };

EArg ArgumentOf(const SDirective& d)
{
    switch (d.letter) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return d.size == "ll" || d.size == "L" || d.size == "z" ? EArg::LongLong : EArg::Int;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return EArg::Double;
    case 'c':
    case 'I':
        return EArg::Int;
    case 'D':
        return EArg::LongLong;
    case 'p':
    case 's':
    case 'S':
    case 'U':
    case 'J':
    case 'M':
    case ':':
        return EArg::Pointer;
    case 'm':
        return EArg::PointerAndCount;
    default:
        return EArg::None;
    }
}

// Width and precision as the formatter's own letters see them: a negative '*' width
// left-justifies, a negative '*' precision and a '.' without digits count as none.
struct SField {
    bool left;
    int64_t width;      // -1: none
    int64_t precision;  // -1: none
};

SField FieldOf(const SDirective& d, int32_t starWidth, int32_t starPrecision)
{
    SField f{d.left, DigitsValue(d.widthDigits), DigitsValue(d.precisionDigits)};
    if (d.starWidth) {
        f.width = starWidth;
        if (starWidth < 0) {
            f.left = true;
            f.width = -int64_t(starWidth);
        }
    } else if (f.width < 0 && d.zero) {
        f.width = 0;
    }
    if (d.starPrecision)
        f.precision = starPrecision < 0 ? -1 : starPrecision;
    if (!d.dot)
        f.precision = -1;
    return f;
}

// The fitting of the formatter's byte-counted letters: cut to the precision and the limit, then
// filled to the width (at most the limit) in front, or behind with '-'.
std::string Fitted(const SField& f, std::string text, bool zeroFill)
{
    if (f.precision >= 0 && size_t(f.precision) < text.size())
        text.resize(size_t(f.precision));
    if (text.size() > kTextLimit)
        text.resize(kTextLimit);
    size_t width = f.width < 0 ? 0 : size_t(std::min<int64_t>(f.width, int64_t(kTextLimit)));
    if (width <= text.size())
        return text;
    std::string fill(width - text.size(), zeroFill && !f.left ? '0' : ' ');
    return f.left ? text + fill : fill + text;
}

// The UTF-8 characters of a text as byte offsets of their starts: a lead byte with all its
// continuation bytes, or with those that come before the end of the text, is one character; every
// other byte is one character.
std::vector<size_t> CharacterStarts(const std::string& text)
{
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < text.size()) {
        starts.push_back(i);
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t follow = lead >= 0xF0 && lead < 0xF8   ? 3
                        : lead >= 0xE0 && lead < 0xF0 ? 2
                        : lead >= 0xC0 && lead < 0xE0 ? 1
                                                      : 0;
        size_t have = 0;
        while (have < follow && i + 1 + have < text.size() &&
               (static_cast<unsigned char>(text[i + 1 + have]) & 0xC0) == 0x80)
            ++have;
        i += (have == follow || i + 1 + have == text.size()) ? 1 + have : 1;
    }
    return starts;
}

// The fitting of %S %U %ls %lc: the precision keeps the first characters, or the last ones when
// the text is right-justified in a field; the width counts characters; no limit.
std::string FittedChars(const SField& f, const std::string& text)
{
    const std::vector<size_t> starts = CharacterStarts(text);
    std::string kept = text;
    size_t count = starts.size();
    if (f.precision >= 0 && size_t(f.precision) < count) {
        size_t keep = size_t(f.precision);
        if (keep == 0)
            kept.clear();
        else if (!f.left && f.width > 0)
            kept = text.substr(starts[count - keep]);
        else
            kept = text.substr(0, keep < count ? starts[keep] : text.size());
        count = keep;
    }
    if (f.width <= 0 || size_t(f.width) <= count)
        return kept;
    std::string fill(size_t(f.width) - count, ' ');
    return f.left ? kept + fill : fill + kept;
}

// The decimal text of %D: "0" for zero; with '_' the unsigned digits; otherwise a '-' for a
// negative value and a '+' for a positive one with the '+' flag; ',' groups digits by three.
std::string DecimalText(const SDirective& d, int64_t value)
{
    if (value == 0)
        return "0";
    std::string sign;
    uint64_t magnitude = uint64_t(value);
    if (!d.unsignedD && value < 0) {
        sign = "-";
        magnitude = 0 - uint64_t(value);
    } else if (!d.unsignedD && d.flags.find('+') != std::string::npos) {
        sign = "+";
    }
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    std::string text = digits;
    if (d.groupD)
        for (size_t at = text.size(); at > 3; at -= 3)
            text.insert(at - 3, ",");
    return sign + text;
}

// The hex dump of %m: 16 bytes a line, shown as themselves (control bytes and 0x7F as '.') in a
// column of 16, a blank, " %02X" for each byte, a line feed.
std::string HexDump(const unsigned char* bytes, int32_t count)
{
    std::string text;
    if (count <= 0 || count > 65536)
        return text;
    for (int32_t line = 0; line < count; line += 16) {
        int32_t n = std::min(16, count - line);
        for (int32_t k = 0; k < 16; ++k) {
            unsigned char b = k < n ? bytes[line + k] : ' ';
            text += (b < 0x20 || b == 0x7F) ? '.' : char(b);
        }
        text += ' ';
        for (int32_t k = 0; k < n; ++k) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", bytes[line + k]);
            text += hex;
        }
        text += '\n';
    }
    return text;
}

// The C library's text of a conversion, cut as the scratch buffer cuts it; "" when it fails.
template <class... V>
std::string Reference(const char* directive, V... values)
{
    static std::vector<char> buffer(kTextLimit + 1);
    int written = std::snprintf(buffer.data(), buffer.size(), directive, values...);
    if (written <= 0)
        return std::string();
    return std::string(buffer.data(), std::min(size_t(written), kTextLimit));
}

// The directive for the C library: the flags, width and precision as written, with the size
// prefix that reads the same argument (the formatter's 'l' is 32-bit, 'L' and 'z' are 64-bit,
// 'F' and 'N' change nothing, and floating values are always passed as double).
std::string ReferenceDirective(const SDirective& d)
{
    std::string size;
    if (d.letter == 'e' || d.letter == 'E' || d.letter == 'f' || d.letter == 'g' || d.letter == 'G' || d.letter == 'p')
        size = "";
    else if (d.size == "h" || d.size == "hh")
        size = d.size;
    else if (d.size == "ll" || d.size == "L" || d.size == "z")
        size = "ll";
    std::string text = "%" + d.flags + (d.starWidth ? "*" : d.widthDigits);
    if (d.dot)
        text += "." + (d.starPrecision ? std::string("*") : d.precisionDigits);
    return text + size + d.letter;
}

// The '*' values of a directive, in argument order: the width's, then the precision's.
struct SStars {
    int count = 0;
    int32_t values[2] = {0, 0};
};

// Calls call with the '*' values in front of the directive's own values.
template <class F, class... V>
auto WithStars(const SStars& stars, F call, V... values)
{
    if (stars.count == 2)
        return call(stars.values[0], stars.values[1], values...);
    if (stars.count == 1)
        return call(stars.values[0], values...);
    return call(values...);
}

// UTF-8 of UTF-16 units taken one by one (a surrogate on its own as three bytes), up to the first
// zero unit when toZero; a zero unit otherwise gives a zero byte.
std::string Utf8Of(const std::vector<uint16_t>& units, bool toZero)
{
    std::string text;
    for (uint16_t u : units) {
        if (u == 0 && toZero)
            break;
        if (u < 0x80) {
            text += char(u);
        } else if (u < 0x800) {
            text += char(0xC0 | u >> 6);
            text += char(0x80 | (u & 0x3F));
        } else {
            text += char(0xE0 | u >> 12);
            text += char(0x80 | (u >> 6 & 0x3F));
            text += char(0x80 | (u & 0x3F));
        }
    }
    return text;
}

const uint8_t kNullPointer = 0xFF;

// Checks one directive, preceded by literal text, formatted on its own. Its values come from in.
class CSegment {
public:
    CSegment(const std::string& literal, const SDirective& d, fuzz::CReader& in) : m_Literal(literal), m_D(d), m_In(in)
    {
        m_Format = literal + d.text;
        if (d.starWidth)
            m_Stars.values[m_Stars.count++] = int32_t(in.Unsigned(4));
        if (d.starPrecision)
            m_Stars.values[m_Stars.count++] = int32_t(in.Unsigned(4));
        m_Field =
            FieldOf(d, d.starWidth ? m_Stars.values[0] : 0, d.starPrecision ? m_Stars.values[m_Stars.count - 1] : 0);
    }

    // Formats the segment and compares; false when it was left out (a field too large to build
    // quickly where the text is not cut).
    bool Run()
    {
        int64_t width = m_D.starWidth ? std::abs(int64_t(m_Stars.values[0])) : DigitsValue(m_D.widthDigits);
        int64_t precision = m_D.starPrecision ? m_Stars.values[m_Stars.count - 1] : DigitsValue(m_D.precisionDigits);
        if (width > kLargest || precision > kLargest)
            return false;
        switch (ArgumentOf(m_D)) {
        case EArg::None:
            RunWithoutValue();
            break;
        case EArg::Int:
            RunInt(int32_t(m_In.Unsigned(4)));
            break;
        case EArg::LongLong:
            RunLongLong(int64_t(m_In.Unsigned(8)));
            break;
        case EArg::Double:
            RunDouble();
            break;
        case EArg::Pointer:
            RunPointer();
            break;
        case EArg::PointerAndCount:
            RunHexDump();
            break;
        }
        return true;
    }

    // The whole expected text (literal included); meaningful after Run.
    const std::string& Expected() const { return m_Expected; }

private:
    template <class... V>
    void Compare(const std::string& expectedDirective, V... values)
    {
        const std::string format = m_Format;
        CRukString actual = WithStars(
            m_Stars, [&](auto... a) { return CRukString::Formatted(format.c_str(), a...); }, values...);
        m_Expected = m_Literal + expectedDirective;
        const bool same = size_t(actual.Length()) == m_Expected.size() &&
                          std::memcmp(actual.Text(), m_Expected.data(), m_Expected.size()) == 0;
        FUZZ_CHECK(same, "format %s (stars %d: %d %d) gave\n  %s, expected\n  %s", fuzz::Show(format).c_str(),
                   m_Stars.count, m_Stars.values[0], m_Stars.values[1],
                   fuzz::Show(actual.Text(), std::min<size_t>(size_t(actual.Length()), 200)).c_str(),
                   fuzz::Show(m_Expected.substr(0, 200)).c_str());
    }

    // The C library's text of the same directive with the same values.
    template <class... V>
    std::string Standard(V... values)
    {
        const std::string directive = ReferenceDirective(m_D);
        return WithStars(
            m_Stars, [&](auto... a) { return Reference(directive.c_str(), a...); }, values...);
    }

    // Whether the C library performs the directive as the formatter's %c and %s do: no size
    // prefix, no flag but '-', a width within the limit, and no '.' without digits (which C reads
    // as precision 0).
    bool SharedWithC() const
    {
        return m_D.size.empty() && m_D.flags.find_first_not_of('-') == std::string::npos &&
               m_Field.width <= int64_t(kTextLimit) && !(m_D.dot && !m_D.starPrecision && m_D.precisionDigits.empty());
    }

    void RunWithoutValue()
    {
        // Letters that are not conversions, and a format that ends inside a directive, keep the
        // directive's text; "%%" and any other directive with the letter '%' give one '%'.
        Compare(m_D.letter == '%' ? std::string("%") : m_D.text);
    }

    void RunInt(int32_t value)
    {
        switch (m_D.letter) {
        case 'c':
            if (m_D.size == "l") {
                Compare(FittedChars(m_Field, Utf8Of({uint16_t(value & 0xFFFF)}, false)), value);
            } else {
                const char byte = char(value & 0xFF);
                const std::string expected = Fitted(m_Field, byte != 0 ? std::string(1, byte) : std::string(), false);
                if (byte != 0 && SharedWithC() && !m_D.dot)
                    FUZZ_CHECK(Standard(value) == expected, "%%c differs from snprintf for %s", m_Format.c_str());
                Compare(expected, value);
            }
            break;
        case 'I': {
            char text[20];
            uint32_t a = uint32_t(value);
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
            Compare(Fitted(m_Field, text, false), value);
            break;
        }
        default:
            Compare(Standard(value), value);
            break;
        }
    }

    void RunLongLong(int64_t value)
    {
        if (m_D.letter == 'D') {
            const std::string text = DecimalText(m_D, value);
            Compare(Fitted(m_Field, text, m_D.zero && text[0] != '-'), static_cast<long long>(value));
        } else {
            Compare(Standard(static_cast<long long>(value)), static_cast<long long>(value));
        }
    }

    void RunDouble()
    {
        double value;
        const std::string bits = m_In.Bytes(8);
        std::memcpy(&value, bits.data(), 8);
        // Without l, ll or L the formatter narrows the value to single precision first.
        const bool wide = m_D.size == "l" || m_D.size == "ll" || m_D.size == "L";
        const double shown = wide ? value : double(float(value));
        Compare(Standard(shown), value);
    }

    void RunPointer()
    {
        const char letter = m_D.letter;
        if (letter == 'p') {
            void* pointer = reinterpret_cast<void*>(uintptr_t(m_In.Unsigned(8)));
            Compare(Standard(pointer), pointer);
            return;
        }
        const uint8_t length = m_In.Byte();
        const bool null = length == kNullPointer;
        if (letter == 'U' || (letter == 's' && m_D.size == "l")) {
            std::vector<uint16_t> units;
            for (int i = 0; i < (null ? 0 : length); ++i)
                units.push_back(uint16_t(m_In.Unsigned(2)));
            std::unique_ptr<WCHAR[]> wide(new WCHAR[units.size() + 1]);
            for (size_t i = 0; i < units.size(); ++i)
                wide[i] = WCHAR(units[i]);
            wide[units.size()] = 0;
            const std::string text = null ? std::string("(null)") : Utf8Of(units, true);
            Compare(FittedChars(m_Field, text), static_cast<const WCHAR*>(null ? nullptr : wide.get()));
        } else if (letter == 'S') {
            const std::string bytes = m_In.Bytes(null ? 0 : length);
            const CRukString string(bytes.data(), int32_t(bytes.size()));
            Compare(FittedChars(m_Field, null ? std::string("(null)") : bytes),
                    static_cast<const CRukString*>(null ? nullptr : &string));
        } else if (letter == 's') {
            RunString(length, null);
        } else {
            // J: 16 bytes of an IPv6 address; M and ':': 6 bytes of a MAC address.
            const size_t count = letter == 'J' ? 16 : 6;
            const std::string bytes = m_In.Bytes(null ? 0 : count);
            std::unique_ptr<unsigned char[]> exact(new unsigned char[count]);
            std::memcpy(exact.get(), bytes.data(), bytes.size());
            std::string text = "(null)";
            if (!null && letter == 'J') {
                text = fuzz::IPv6Text(exact.get());
            } else if (!null) {
                char mac[20];
                const unsigned char* b = exact.get();
                std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
                text = mac;
            }
            Compare(Fitted(m_Field, text, false), static_cast<const void*>(null ? nullptr : exact.get()));
        }
    }

    // %s: the text up to its NUL, or up to the precision in a buffer that may have no NUL at all,
    // which must then not be read beyond the precision.
    void RunString(uint8_t length, bool null)
    {
        const std::string bytes = m_In.Bytes(null ? 0 : length);
        const bool unterminated = m_Field.precision >= 0 && size_t(m_Field.precision) <= bytes.size();
        std::unique_ptr<char[]> buffer(new char[bytes.size() + (unterminated ? 0 : 1)]);
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        if (!unterminated)
            buffer[bytes.size()] = '\0';
        std::string text = null ? std::string("(null)") : bytes.substr(0, std::strlen(std::string(bytes).c_str()));
        const std::string expected = Fitted(m_Field, text, false);
        const char* argument = null ? nullptr : buffer.get();
        // The reference gets a terminated copy: the sanitizer's check of snprintf's arguments reads
        // a %s text up to its NUL whatever the precision.
        if (!null && SharedWithC())
            FUZZ_CHECK(Standard(bytes.c_str()) == expected, "%%s differs from snprintf for %s", m_Format.c_str());
        Compare(expected, argument);
    }

    void RunHexDump()
    {
        const uint8_t selector = m_In.Byte();
        const int32_t count = int32_t(m_In.Unsigned(4));
        const bool null = selector == kNullPointer;
        const size_t size = count >= 1 && count <= 65536 ? size_t(count) : 1;
        const std::string bytes = m_In.Bytes(null ? 0 : size);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        const std::string text = null ? std::string("(null)") : HexDump(exact.get(), count);
        Compare(Fitted(m_Field, text, false), static_cast<const void*>(null ? nullptr : exact.get()), count);
    }

    std::string m_Literal;
    SDirective m_D;
    fuzz::CReader& m_In;
    std::string m_Format;
    SStars m_Stars;
    SField m_Field{};
    std::string m_Expected;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, '\0', size));
    const size_t formatLength = nul != nullptr ? size_t(nul - bytes) : size;
    const std::string format(bytes, formatLength);
    fuzz::CReader in(data + formatLength, size - formatLength);
    in.Byte();  // the NUL after the format

    // Each directive with the literal text before it, formatted on its own.
    std::string expectedWhole;
    bool wholeTakesNoValues = true;
    const char* p = format.c_str();
    while (*p != 0) {
        const char* percent = std::strchr(p, '%');
        const std::string literal(p, percent != nullptr ? size_t(percent - p) : std::strlen(p));
        if (percent == nullptr) {
            expectedWhole += literal;
            FUZZ_CHECK(CRukString::Formatted(literal.c_str()) == CRukString(literal.c_str()), "plain text %s changed",
                       fuzz::Show(literal).c_str());
            break;
        }
        p = percent;
        const SDirective d = Scan(p);
        wholeTakesNoValues &= ArgumentOf(d) == EArg::None && !d.starWidth && !d.starPrecision;
        CSegment segment(literal, d, in);
        if (!segment.Run())
            return 0;
        expectedWhole += segment.Expected();
    }

    // A format that takes no values at all also comes out whole in one call.
    if (wholeTakesNoValues) {
        CRukString whole = CRukString::Formatted(format.c_str());
        FUZZ_CHECK(std::string(whole.Text(), size_t(whole.Length())) == expectedWhole, "format %s as a whole",
                   fuzz::Show(format).c_str());
    }
    if (format.empty()) {
        FUZZ_CHECK(CRukString::Formatted("").Length() == 0, "the empty format");
        FUZZ_CHECK(CRukString::Formatted(nullptr) == CRukString("(null format string)"), "the null format");
    }
    return 0;
}
