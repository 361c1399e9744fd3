// Reading the tools' positional arguments.
#include "tools/MyToolArguments.h"

#include "text/RukAddressText.h"

#include <climits>
#include <cstring>

namespace {

// White space as the C runtime's scanf skips it in the "C" locale.
bool IsScanfSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether text is made of digits and dots only, with a digit: an IPv4 address in some form.
bool IsNumericAddress(const char* text)
{
    return text[0] != 0 && text[std::strspn(text, "0123456789.")] == 0 && std::strpbrk(text, "0123456789") != nullptr;
}

}  // namespace

bool CMyArgumentReader::ReadDecimalInt(const char* text, int* value, const char** end)
{
    const char* p = text;
    if (end != nullptr)
        *end = text;
    while (IsScanfSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9')
        return false;
    // Accumulate the magnitude, stopping at one past INT_MAX so that long digit strings
    // neither overflow nor lose their sign.
    const unsigned long long limit = static_cast<unsigned long long>(INT_MAX) + 1;
    unsigned long long magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (magnitude < limit)
            magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    }
    if (negative)
        *value = magnitude >= limit ? INT_MIN : -static_cast<int>(magnitude);
    else
        *value = magnitude >= limit ? INT_MAX : static_cast<int>(magnitude);
    if (end != nullptr)
        *end = p;
    return true;
}

void CMyArgumentReader::ReadPort(const char* text, int* port)
{
    if (text == nullptr)
        return;
    const char* end = text;
    const bool read = ReadDecimalInt(text, port, &end);
    if (read && *end == '\0' && *port >= 0 && *port <= 0xFFFF)
        return;
    Warn(CRukString::Formatted("warning: port '%s' is read as %d", text, PortInUse(*port)));
}

void CMyArgumentReader::ReadDestinationPort(const char* text, int* port)
{
    if (text == nullptr)
        return;
    const char* end = text;
    int value = 0;
    if (*text >= '0' && *text <= '9' && ReadDecimalInt(text, &value, &end) && *end == '\0' && value >= 1 &&
        value <= 0xFFFF) {
        *port = value;
        return;
    }
    Refuse(CRukString::Formatted("Error: bad destination port '%s': a number from 1 to 65,535", text));
}

void CMyArgumentReader::ReadTtl(const char* text, int* ttl)
{
    if (text == nullptr)
        return;
    const char* end = text;
    if (ReadDecimalInt(text, ttl, &end) && *end == '\0')
        return;
    Warn(CRukString::Formatted("warning: ttl '%s' is read as %d", text, *ttl));
}

void CMyArgumentReader::ReadIPv4(const char* text, uint32_t* address)
{
    if (text == nullptr || ParseIPv4(text, address) == 0)
        return;
    if (IsNumericAddress(text)) {
        RefuseShorthand(text);
        return;
    }
    char shown[16];
    Warn(CRukString::Formatted("warning: address '%s' is read as %s", text, FormatIPv4(shown, *address)));
}

void CMyArgumentReader::RefuseShorthand(const char* text)
{
    RefuseAddress(CRukString::Formatted("Error: '%s' is neither an address nor a host name", text));
}

void CMyArgumentReader::ReadEndpointAddress(const char* text, SMyEndpointArgs* tool, bool sender)
{
    tool->m_ipv6 = true;
    std::memset(tool->m_ip6, 0, sizeof tool->m_ip6);
    tool->m_host = nullptr;
    if (text == nullptr)
        return;
    uint32_t v4;
    if (ParseIPv4(text, &v4) == 0) {
        if (v4 != 0) {
            tool->m_ipv6 = false;
            tool->m_ip = v4;
        }
        return;
    }
    if (ParseIPv6(text, tool->m_ip6, "") >= 0)
        return;
    if (sender)
        tool->m_host = text;
    else if (IsNumericAddress(text))
        RefuseShorthand(text);
    else
        Warn(CRukString::Formatted("warning: address '%s' is read as ::", text));
}

void CMyArgumentReader::ReadEndpointTool(SMyEndpointArgs* tool, bool sender)
{
    tool->m_present = true;
    if (sender)
        ReadDestinationPort(Positional(1), &tool->m_port);
    else
        ReadPort(Positional(1), &tool->m_port);
    ReadEndpointAddress(Positional(2), tool, sender);
}
