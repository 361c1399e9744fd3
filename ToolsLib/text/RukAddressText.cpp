// Text forms of IPv4 and IPv6 addresses.
#include "text/RukAddressText.h"

#include <cstring>

namespace {

// True when c may follow an address: the end of the text or a member of the terminator set.
bool IsTerminator(char c, const char* terminators)
{
    return c == '\0' || (terminators != nullptr && std::strchr(terminators, c) != nullptr);
}

// Writes the decimal form of value (0..255) at p and returns the position after it.
char* PutDecimalByte(char* p, unsigned value)
{
    if (value >= 100)
        *p++ = char('0' + value / 100);
    if (value >= 10)
        *p++ = char('0' + value / 10 % 10);
    *p++ = char('0' + value % 10);
    return p;
}

// Writes value (0..0xffff) in lower-case hexadecimal without leading zeros and returns the
// position after it.
char* PutHexGroup(char* p, unsigned value)
{
    static const char kDigits[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned digit = (value >> shift) & 0xf;
        if (digit != 0 || started || shift == 0) {
            *p++ = kDigits[digit];
            started = true;
        }
    }
    return p;
}

// Length of a hexadecimal group at p, its letters in either case or both (hexadecimal digits are
// not case-sensitive), and its value in *value. Returns 5 as soon as the run is longer than 4
// characters, which no caller accepts.
int ReadHexGroup(const char* p, unsigned* value)
{
    unsigned v = 0;
    int n = 0;
    for (;; ++n) {
        char c = p[n];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            break;
        if (n == 4)
            return 5;
        v = v * 16 + digit;
    }
    *value = v;
    return n;
}

// Reads one decimal part of a dotted quad (0..255, any number of leading zeros). Returns the
// number of digits read, or -1.
int ReadDecimalPart(const char* p, unsigned* value)
{
    if (*p < '0' || *p > '9')
        return -1;
    unsigned v = 0;
    int n = 0;
    while (p[n] >= '0' && p[n] <= '9') {
        v = v * 10 + unsigned(p[n] - '0');
        if (v >= 256)
            return -1;
        ++n;
    }
    *value = v;
    return n;
}

// True when the groups are all zero except the last one, which is ffff: the place where an
// IPv4-mapped address continues with a dotted quad.
bool IsMappedPrefix(const unsigned* head, int headCount, const unsigned* tail, int tailCount)
{
    if (tailCount > 0) {
        if (tail[tailCount - 1] != 0xffff)
            return false;
        --tailCount;
    } else {
        if (headCount == 0 || head[headCount - 1] != 0xffff)
            return false;
        --headCount;
    }
    for (int i = 0; i < headCount; ++i)
        if (head[i] != 0)
            return false;
    for (int i = 0; i < tailCount; ++i)
        if (tail[i] != 0)
            return false;
    return true;
}

// The text of one IPv6 address while it is read.
struct SIPv6Text {
    const char* p = nullptr;                // the next character to read
    const char* end = nullptr;              // the end of the address text (its ']' when bracketed)
    bool bracketed = false;                 // the text is "[address]"
    const char* quadTerminators = nullptr;  // what may follow a dotted quad inside the text
    const char* stop = nullptr;             // the character at which the address ended
};

// The groups of one IPv6 address while it is read.
struct SIPv6Groups {
    unsigned head[8] = {};  // groups before "::" (or all eight)
    unsigned tail[8] = {};  // groups after "::"
    int headCount = 0;
    int tailCount = 0;
};

// Finds where the address text runs: to the first ']' of a bracketed text, otherwise to the end.
bool FindIPv6Text(const char* text, const char* terminators, SIPv6Text& t)
{
    t.bracketed = text[0] == '[';
    t.p = t.bracketed ? text + 1 : text;
    t.end = t.bracketed ? std::strchr(t.p, ']') : t.p + std::strlen(t.p);
    t.quadTerminators = t.bracketed ? "]" : terminators;
    return t.end != nullptr;
}

// Reads the head: groups each followed by ':', up to a "::" or the eighth group; after an
// IPv4-mapped prefix the last two groups may be a dotted quad. With fewer than eight groups p is
// left at the ':' that ends the head.
bool ReadHeadGroups(SIPv6Text& t, SIPv6Groups& g)
{
    for (; g.headCount < 8; ++g.headCount) {
        if (*t.p == ':')
            return true;
        if (g.headCount == 6 && IsMappedPrefix(g.head, 6, g.tail, 0)) {
            uint32_t v4;
            int n = ParseIPv4Prefix(t.p, &v4, t.quadTerminators);
            if (n >= 0) {
                g.head[6] = v4 >> 16;
                g.head[7] = v4 & 0xffff;
                g.headCount = 8;
                t.stop = t.p + n;
                return true;
            }
        }
        unsigned value;
        int n = ReadHexGroup(t.p, &value);
        if (n == 0 || n > 4)
            return false;
        t.p += n;
        g.head[g.headCount] = value;
        if (g.headCount < 7) {
            if (*t.p != ':')
                return false;
            ++t.p;
        } else {
            if (t.p != t.end)
                return false;
            g.headCount = 8;
            t.stop = t.end;
            return true;
        }
    }
    return true;
}

// Reads the "::" and the tail after it, then moves the tail to the last positions of the head,
// so that the groups between them are zero.
bool ReadTailGroups(SIPv6Text& t, SIPv6Groups& g)
{
    // p is at the second ':' of the "::"; with no head group it must be the text's "::".
    if (g.headCount == 0) {
        if (t.p[1] != ':')
            return false;
        t.p += 2;
    } else {
        ++t.p;
    }
    // The "::" stands for at least one zero group, so the tail fills positions headCount+1 to 7.
    int position = g.headCount + 1;
    bool afterColon = false;  // a ':' after a tail group was just skipped
    for (;;) {
        if (t.p == t.end) {
            // A ':' after the last group belongs to no group: the address ends at that ':'.
            if (afterColon && t.bracketed)
                return false;
            t.stop = afterColon ? t.p - 1 : t.p;
            break;
        }
        if (*t.p == ':')
            return false;
        if (g.tailCount > 0 && position <= 6 && IsMappedPrefix(g.head, g.headCount, g.tail, g.tailCount)) {
            uint32_t v4;
            int n = ParseIPv4Prefix(t.p, &v4, t.quadTerminators);
            if (n >= 0) {
                g.tail[g.tailCount++] = v4 >> 16;
                g.tail[g.tailCount++] = v4 & 0xffff;
                t.stop = t.p + n;
                break;
            }
        }
        if (position > 7) {
            if (t.bracketed)
                return false;
            t.stop = t.p;
            break;
        }
        unsigned value;
        int n = ReadHexGroup(t.p, &value);
        if (n > 4)
            return false;
        if (n == 0) {
            if (t.bracketed)
                return false;
            t.stop = afterColon ? t.p - 1 : t.p;
            break;
        }
        g.tail[g.tailCount++] = value;
        t.p += n;
        ++position;
        afterColon = false;
        if (t.p == t.end) {
            t.stop = t.end;
            break;
        }
        if (*t.p == ':' && position <= 7) {
            ++t.p;
            afterColon = true;
            continue;
        }
        if (t.bracketed)
            return false;
        t.stop = t.p;
        break;
    }
    for (int i = 0; i < g.tailCount; ++i)
        g.head[8 - g.tailCount + i] = g.tail[i];
    return true;
}

// Writes the eight groups as 16 bytes in network order.
void StoreGroups(const unsigned* groups, void* address16)
{
    unsigned char* out = static_cast<unsigned char*>(address16);
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        out[2 * i + 1] = static_cast<unsigned char>(groups[i] & 0xff);
    }
}

}  // namespace

char* FormatIPv4(char* buffer16, uint32_t address)
{
    if (buffer16 == nullptr)
        return buffer16;
    char* p = buffer16;
    for (int shift = 24; shift >= 0; shift -= 8) {
        p = PutDecimalByte(p, (address >> shift) & 0xff);
        if (shift != 0)
            *p++ = '.';
    }
    *p = '\0';
    return buffer16;
}

char* FormatIPv6(char* buffer40, const void* address16)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(address16);
    char* p = buffer40;
    int zeroRun = 0;          // zero groups in the run being compressed
    bool compressed = false;  // the one "::" has been written and closed
    for (int i = 0; i < 8; ++i) {
        unsigned group = unsigned(bytes[2 * i]) << 8 | bytes[2 * i + 1];
        if (group == 0 && !compressed) {
            if (zeroRun == 0)
                *p++ = ':';
            ++zeroRun;
            continue;
        }
        if (i != 0)
            *p++ = ':';
        p = PutHexGroup(p, group);
        if (zeroRun != 0)
            compressed = true;
        zeroRun = 0;
    }
    // An address ending in its first zero run: "::" for several groups; a single trailing zero
    // group is written out so that "1:2:3:4:5:6:7:" never appears.
    if (zeroRun == 1)
        *p++ = '0';
    else if (zeroRun > 1)
        *p++ = ':';
    *p = '\0';
    return buffer40;
}

int ParseIPv4Prefix(const char* text, uint32_t* address, const char* terminators)
{
    if (text == nullptr)
        return -1;
    const char* p = text;
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned partValue;
        int n = ReadDecimalPart(p, &partValue);
        if (n < 0)
            return -1;
        p += n;
        value = value << 8 | partValue;
        if (part < 3) {
            if (*p != '.')
                return -1;
            ++p;
        }
    }
    if (!IsTerminator(*p, terminators))
        return -1;
    if (address != nullptr)
        *address = value;
    return int(p - text);
}

int ParseIPv4(const char* text, uint32_t* address)
{
    return ParseIPv4Prefix(text, address, "") < 0 ? -1 : 0;
}

int ParseIPv6(const char* text, void* address16, const char* terminators)
{
    if (text == nullptr)
        return -1;
    if (terminators == nullptr)
        terminators = "";
    SIPv6Text t;
    if (!FindIPv6Text(text, terminators, t))
        return -1;
    SIPv6Groups g;
    if (!ReadHeadGroups(t, g))
        return -1;
    if (g.headCount < 8 && !ReadTailGroups(t, g))
        return -1;
    if (t.bracketed && t.stop != t.end)
        return -1;
    const char* after = t.bracketed ? t.end + 1 : t.stop;
    if (!IsTerminator(*after, terminators))
        return -1;
    if (address16 != nullptr)
        StoreGroups(g.head, address16);
    return int(after - text);
}
