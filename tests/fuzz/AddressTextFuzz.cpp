// Fuzz target for the address texts: dotted quads, IPv6 texts with brackets and terminator sets,
// and the Server[:Port] split of the TCP client's server text.
// Input: the text up to the first NUL byte, then a terminator set up to the next NUL byte. The
// first 16 bytes of the input, whatever they are, are also written as an IPv4 and an IPv6 address.
#include "FuzzSupport.h"

#include "socket2/RukResolve.h"
#include "text/CRukString.h"
#include "text/RukAddressText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const uint32_t kUntouched4 = 0x5A5A5A5Au;
const unsigned char kUntouched6[16] = {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef,
                                       0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};

bool IsTerminatorOf(char c, const std::string& terminators)
{
    return c == '\0' || terminators.find(c) != std::string::npos;
}

std::string Hex16(const unsigned char* bytes)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The dotted quad written out again: "%u.%u.%u.%u".
std::string IPv4Text(uint32_t address)
{
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff,
                  address & 0xff);
    return text;
}

// A text that ParseIPv4 accepted, with the leading zeros of each part removed.
std::string WithoutLeadingZeros(const std::string& quad)
{
    std::string result;
    size_t start = 0;
    while (start <= quad.size()) {
        size_t dot = quad.find('.', start);
        if (dot == std::string::npos)
            dot = quad.size();
        size_t digit = start;
        while (digit + 1 < dot && quad[digit] == '0')
            ++digit;
        if (!result.empty())
            result += '.';
        result.append(quad, digit, dot - digit);
        start = dot + 1;
    }
    return result;
}

// Formats an IPv4 address and reads it back.
void CheckFormatIPv4(uint32_t address)
{
    char buffer[16];
    FUZZ_CHECK(FormatIPv4(buffer, address) == buffer, "FormatIPv4 returns its buffer");
    FUZZ_CHECK(IPv4Text(address) == buffer, "FormatIPv4(%08x) gave %s", address, fuzz::Show(buffer, 16).c_str());
    uint32_t back = ~address;
    FUZZ_CHECK(ParseIPv4(buffer, &back) == 0 && back == address, "%s does not read back as %08x", buffer, address);
}

// Formats an IPv6 address: the defined text form, which reads back as the same address, alone
// and in brackets.
void CheckFormatIPv6(const unsigned char* address)
{
    char buffer[41];
    std::memset(buffer, 'Z', sizeof buffer);
    FUZZ_CHECK(FormatIPv6(buffer, address) == buffer, "FormatIPv6 returns its buffer");
    FUZZ_CHECK(std::memchr(buffer, '\0', 40) != nullptr && buffer[40] == 'Z', "FormatIPv6 of %s wrote past 40 bytes",
               Hex16(address).c_str());
    const std::string expected = fuzz::IPv6Text(address);
    FUZZ_CHECK(expected == buffer, "FormatIPv6 of %s gave %s, expected %s", Hex16(address).c_str(), buffer,
               expected.c_str());
    unsigned char back[16];
    std::memcpy(back, kUntouched6, 16);
    int length = int(std::strlen(buffer));
    FUZZ_CHECK(ParseIPv6(buffer, back, "") == length && std::memcmp(back, address, 16) == 0,
               "%s does not read back as %s", buffer, Hex16(address).c_str());
    const std::string bracketed = std::string("[") + buffer + "]:1";
    std::memcpy(back, kUntouched6, 16);
    FUZZ_CHECK(ParseIPv6(bracketed.c_str(), back, ":") == length + 2 && std::memcmp(back, address, 16) == 0,
               "%s does not read back as %s", bracketed.c_str(), Hex16(address).c_str());
}

// ParseIPv4 and ParseIPv4Prefix on the text.
void CheckIPv4(const char* text, size_t length, const std::string& terminators)
{
    uint32_t whole = kUntouched4;
    int result = ParseIPv4(text, &whole);
    FUZZ_CHECK(result == 0 || result == -1, "ParseIPv4 returned %d", result);
    if (result < 0) {
        FUZZ_CHECK(whole == kUntouched4, "a failed ParseIPv4 of %s wrote the address",
                   fuzz::Show(text, length).c_str());
    } else {
        // The text is the address's own text, give or take leading zeros in its parts.
        FUZZ_CHECK(WithoutLeadingZeros(std::string(text, length)) == IPv4Text(whole), "ParseIPv4 read %s as %s",
                   fuzz::Show(text, length).c_str(), IPv4Text(whole).c_str());
        CheckFormatIPv4(whole);
    }

    uint32_t prefix = kUntouched4;
    int n = ParseIPv4Prefix(text, &prefix, terminators.c_str());
    if (n < 0) {
        FUZZ_CHECK(n == -1, "ParseIPv4Prefix returned %d", n);
        FUZZ_CHECK(prefix == kUntouched4, "a failed ParseIPv4Prefix wrote the address");
        FUZZ_CHECK(result < 0, "ParseIPv4 accepts %s, ParseIPv4Prefix does not", fuzz::Show(text, length).c_str());
        return;
    }
    FUZZ_CHECK(size_t(n) <= length, "ParseIPv4Prefix returned %d for a text of %zu bytes", n, length);
    FUZZ_CHECK(IsTerminatorOf(text[n], terminators), "ParseIPv4Prefix of %s stopped at %s, not a terminator",
               fuzz::Show(text, length).c_str(), fuzz::Show(text + n, 1).c_str());
    FUZZ_CHECK(result < 0 || (size_t(n) == length && prefix == whole), "ParseIPv4 and ParseIPv4Prefix disagree on %s",
               fuzz::Show(text, length).c_str());
    // What was read is a dotted quad on its own.
    std::unique_ptr<char[]> read = fuzz::ExactCopy(text, size_t(n));
    uint32_t alone = kUntouched4;
    FUZZ_CHECK(ParseIPv4(read.get(), &alone) == 0 && alone == prefix, "the prefix %s of %s is not the same quad",
               fuzz::Show(text, size_t(n)).c_str(), fuzz::Show(text, length).c_str());
}

// ParseIPv6 with a terminator set: where it stops, what it stores, and the same address read from
// the part it read, alone and in brackets.
void CheckIPv6(const char* text, size_t length, const std::string& terminators)
{
    unsigned char address[16];
    std::memcpy(address, kUntouched6, 16);
    int n = ParseIPv6(text, address, terminators.c_str());
    const std::string shown = fuzz::Show(text, length) + " with terminators " + fuzz::Show(terminators);
    if (n < 0) {
        FUZZ_CHECK(n == -1, "ParseIPv6 returned %d", n);
        FUZZ_CHECK(std::memcmp(address, kUntouched6, 16) == 0, "a failed ParseIPv6 of %s wrote the address",
                   shown.c_str());
        return;
    }
    FUZZ_CHECK(size_t(n) <= length, "ParseIPv6 of %s returned %d, past the text", shown.c_str(), n);
    FUZZ_CHECK(IsTerminatorOf(text[n], terminators), "ParseIPv6 of %s stopped at %d, not a terminator", shown.c_str(),
               n);
    CheckFormatIPv6(address);

    // The address as a text of its own: inside the brackets, or the part before the terminator.
    const bool bracketed = text[0] == '[';
    if (bracketed)
        FUZZ_CHECK(n >= 2 && text[n - 1] == ']', "a bracketed text %s did not end at its ']'", shown.c_str());
    const size_t innerStart = bracketed ? 1 : 0;
    const size_t innerLength = bracketed ? size_t(n) - 2 : size_t(n);
    std::unique_ptr<char[]> inner = fuzz::ExactCopy(text + innerStart, innerLength);
    unsigned char again[16];
    std::memcpy(again, kUntouched6, 16);
    FUZZ_CHECK(ParseIPv6(inner.get(), again, "") == int(innerLength) && std::memcmp(again, address, 16) == 0,
               "the address part %s of %s does not read alone as the same address",
               fuzz::Show(inner.get(), innerLength).c_str(), shown.c_str());
    const std::string inBrackets = "[" + std::string(inner.get(), innerLength) + "]";
    std::memcpy(again, kUntouched6, 16);
    FUZZ_CHECK(ParseIPv6(inBrackets.c_str(), again, "") == int(innerLength) + 2 && std::memcmp(again, address, 16) == 0,
               "%s does not read as the address of %s", fuzz::Show(inBrackets).c_str(), shown.c_str());

    // An address that is the whole text reads the same with any terminator set.
    if (size_t(n) == length && !terminators.empty()) {
        std::memcpy(again, kUntouched6, 16);
        FUZZ_CHECK(ParseIPv6(text, again, "") == n && std::memcmp(again, address, 16) == 0,
                   "%s reads differently without terminators", shown.c_str());
    }
}

// The "%d" reading of a port text, as a 16-bit value; false when the value is beyond int, where
// the C runtime's result is not defined.
bool ExpectedPort(const char* text, uint16_t* port)
{
    int scanned = 0;
    if (std::sscanf(text, "%d", &scanned) != 1) {
        *port = 0;
        return true;
    }
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX)
        return false;
    *port = uint16_t(value);
    return true;
}

// The Server[:Port] split of the TCP client: a literal IPv6 address with an optional port after
// it, or a host part and an optional port after the last ':'.
void CheckHostPort(const char* text, size_t length)
{
    const uint16_t kDefaultPort = 4321;
    unsigned char address[16];
    std::memcpy(address, kUntouched6, 16);
    uint16_t port = kDefaultPort;
    CRukString host("untouched");
    const bool literal = SplitHostPort(text, address, &port, &host);
    const std::string shown = fuzz::Show(text, length);

    unsigned char expected[16];
    int end = ParseIPv6(text, expected, ":");
    FUZZ_CHECK(literal == (end >= 0), "SplitHostPort of %s: literal %d, ParseIPv6 %d", shown.c_str(), int(literal),
               end);
    const char* portText = nullptr;
    if (literal) {
        FUZZ_CHECK(std::memcmp(address, expected, 16) == 0, "SplitHostPort of %s stored another address",
                   shown.c_str());
        FUZZ_CHECK(host == CRukString("untouched"), "SplitHostPort of the literal %s set a host", shown.c_str());
        if (text[end] == ':')
            portText = text + end + 1;
    } else {
        FUZZ_CHECK(std::memcmp(address, kUntouched6, 16) == 0, "SplitHostPort of the host text %s stored an address",
                   shown.c_str());
        const char* colon = std::strrchr(text, ':');
        size_t hostLength = colon != nullptr ? size_t(colon - text) : length;
        FUZZ_CHECK(size_t(host.Length()) == hostLength && std::memcmp(host.Text(), text, hostLength) == 0,
                   "SplitHostPort of %s gave the host %s", shown.c_str(),
                   fuzz::Show(host.Text(), size_t(host.Length())).c_str());
        if (colon != nullptr)
            portText = colon + 1;
    }
    uint16_t expectedPort = kDefaultPort;
    if (portText == nullptr || ExpectedPort(portText, &expectedPort))
        FUZZ_CHECK(port == expectedPort, "SplitHostPort of %s gave port %u, expected %u", shown.c_str(), port,
                   expectedPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(bytes, '\0', size));
    const size_t length = nul != nullptr ? size_t(nul - bytes) : size;
    std::string terminators;
    if (nul != nullptr) {
        const char* rest = nul + 1;
        size_t restSize = size - length - 1;
        const char* end = static_cast<const char*>(std::memchr(rest, '\0', restSize));
        terminators.assign(rest, end != nullptr ? size_t(end - rest) : restSize);
    }
    std::unique_ptr<char[]> text = fuzz::ExactCopy(bytes, length);

    CheckIPv4(text.get(), length, terminators);
    CheckIPv6(text.get(), length, terminators);
    CheckIPv6(text.get(), length, "");
    CheckHostPort(text.get(), length);

    unsigned char raw[16] = {};
    std::memcpy(raw, data, size < 16 ? size : 16);
    CheckFormatIPv6(raw);
    CheckFormatIPv4(uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]);
    return 0;
}
