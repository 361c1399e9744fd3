// Reading the command line into the tool selection, and the usage text.
#include "CRukToolSelection.h"

#include "socket2/RukAddressText.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// White space as the C runtime's scanf skips it in the "C" locale.
bool IsScanfSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Argument index (B = 2, C = 3, ...) or null when the command line is shorter.
const char* Argument(int argc, const char* const* argv, int index)
{
    return index < argc ? argv[index] : nullptr;
}

// A port or TTL argument: replaces *value only when a number can be read.
void ReadNumberArgument(const char* text, int* value)
{
    if (text != nullptr)
        CRukToolSelection::ReadDecimalInt(text, value);
}

// An IfIp or McIp argument: replaces *address only when the text is a dotted quad.
void ReadIPv4Argument(const char* text, uint32_t* address)
{
    if (text != nullptr)
        ParseIPv4(text, address);
}

// The Ip argument of "/udpr" and "/udps" chooses the variant: a dotted quad other than 0.0.0.0
// the IPv4 one, anything else the IPv6 one with the parsed address or, failing that, with ::.
void ReadUdpAddress(const char* text, CRukToolSelection::SUdpTool* tool)
{
    tool->m_ipv6 = true;
    std::memset(tool->m_ip6, 0, sizeof tool->m_ip6);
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
    ParseIPv6(text, tool->m_ip6, "");  // writes nothing when it fails, leaving ::
}

// Reads "/udpr" or "/udps": Port from B, Ip from C.
void ReadUdpTool(int argc, const char* const* argv, CRukToolSelection::SUdpTool* tool)
{
    tool->m_present = true;
    ReadNumberArgument(Argument(argc, argv, 2), &tool->m_port);
    ReadUdpAddress(Argument(argc, argv, 3), tool);
}

}  // namespace

bool CRukToolSelection::ReadDecimalInt(const char* text, int* value)
{
    const char* p = text;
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
    return true;
}

CRukToolSelection::ECommand CRukToolSelection::CommandOf(int argc, const char* const* argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return ePrintUsage;
    const char* a = argv[1];
    // None of these words can be a server name or contain an option, so taking them changes
    // nothing of what a command line selected before.
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || std::strcmp(a, "/?") == 0)
        return ePrintUsage;
    if (std::strcmp(a, "--version") == 0)
        return ePrintVersion;
    return eRunTools;
}

CRukToolSelection CRukToolSelection::FromCommandLine(int argc, const char* const* argv)
{
    CRukToolSelection s;
    if (argc < 2 || argv[1] == nullptr)
        return s;
    const char* a = argv[1];
    const char* b = Argument(argc, argv, 2);
    const char* c = Argument(argc, argv, 3);
    const char* d = Argument(argc, argv, 4);
    const char* e = Argument(argc, argv, 5);

    if (a[0] != '/') {
        s.m_tcp.m_present = true;
        s.m_tcp.m_server = a;
        if (b != nullptr)
            s.m_tcp.m_input = b;
        if (c != nullptr)
            s.m_tcp.m_output = c;
    }

    // Each option is looked for anywhere in A; several may act on the same B to E.
    if (const char* found = std::strstr(a, "/mr")) {
        s.m_mr.m_present = true;
        s.m_mr.m_quiet = found[3] == 'c';
        ReadIPv4Argument(b, &s.m_mr.m_ifIp);
        ReadIPv4Argument(c, &s.m_mr.m_mcIp);
        ReadNumberArgument(d, &s.m_mr.m_port);
    }
    if (std::strstr(a, "/ms") != nullptr) {
        s.m_ms.m_present = true;
        ReadIPv4Argument(b, &s.m_ms.m_ifIp);
        ReadIPv4Argument(c, &s.m_ms.m_mcIp);
        ReadNumberArgument(d, &s.m_ms.m_port);
        ReadNumberArgument(e, &s.m_ms.m_ttl);
    }
    if (std::strstr(a, "/mp") != nullptr) {
        s.m_mp.m_present = true;
        ReadIPv4Argument(b, &s.m_mp.m_ifIp);
        ReadIPv4Argument(c, &s.m_mp.m_mcIp);
        ReadNumberArgument(d, &s.m_mp.m_port);
    }
    if (std::strstr(a, "/udpr") != nullptr)
        ReadUdpTool(argc, argv, &s.m_udpr);
    if (std::strstr(a, "/udps") != nullptr)
        ReadUdpTool(argc, argv, &s.m_udps);
    return s;
}

void PrintUsage(const char* programName)
{
    if (programName == nullptr)
        programName = "";  // a process may be started without argv[0]
    std::printf("usage: %s Server[:Port] filein fileout\n", programName);
    std::printf("%s /udps Port Ip\n", programName);
    std::printf("%s /udpr Port [Ip]\n", programName);
    std::printf(
        "%s /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip "
        "(default 224.0.0.0) with ttl (default 0) \n",
        programName);
    std::printf(
        "%s /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
        "Port (default is 6000)\n",
        programName);
    std::printf(
        "%s /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
        "Port (default is 6000)\n",
        programName);
}

void PrintVersion()
{
    std::printf("nettest %s\n", NETTEST_VERSION);
}
