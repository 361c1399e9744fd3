// Reading the command line into the tool selection, and the usage text.
#include "CRukToolSelection.h"

#include "CMySequenceTracker.h"
#include "MyStampPacket.h"

#include "socket2/RukAddressText.h"
#include "socket2/RukResolve.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// White space as the C runtime's scanf skips it in the "C" locale.
bool IsScanfSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Stores the value of an option; false when the value is malformed.
typedef bool (*StoreOption)(CRukToolSelection::SOptions* options, const char* value);

// One "--" option: its name, whether a value follows it, how it is stored and its usage line.
struct SOptionSpec {
    const char* m_Name;
    bool m_TakesValue;
    StoreOption m_Store;
    const char* m_Usage;
};

bool StoreHalfClose(CRukToolSelection::SOptions* options, const char*)
{
    options->m_halfClose = true;
    return true;
}

// Reads the text from begin to end made of decimal digits only, at most limit; false for
// anything else (an empty text too).
bool ReadDigits(const char* begin, const char* end, int64_t limit, int64_t* value)
{
    if (begin == end)
        return false;
    int64_t result = 0;
    for (const char* p = begin; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        result = result * 10 + (*p - '0');
        if (result > limit)
            return false;
    }
    *value = result;
    return true;
}

bool ReadDigits(const char* text, int64_t limit, int64_t* value)
{
    return ReadDigits(text, text + std::strlen(text), limit, value);
}

bool StoreCount(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t count = 0;
    if (!ReadDigits(value, CRukToolSelection::kMaxCount, &count) || count < 1)
        return false;
    options->m_count = int32_t(count);
    options->m_countGiven = true;
    options->m_load = true;
    return true;
}

// Reads the text from begin to end as a whole number with up to `decimals` decimals after a
// point, at most limit, in units of 10^-decimals: "500", "0.25"; false for anything else.
bool ReadDecimal(const char* begin, const char* end, int decimals, int64_t limit, int64_t* value)
{
    const char* point = std::find(begin, end, '.');
    int64_t unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    int64_t whole = 0;
    if (!ReadDigits(begin, point, limit / unit, &whole))
        return false;
    int64_t result = whole * unit;
    if (point != end) {
        const int64_t given = end - (point + 1);
        int64_t fraction = 0;
        if (given < 1 || given > decimals || !ReadDigits(point + 1, end, unit - 1, &fraction))
            return false;
        for (int64_t i = given; i < decimals; ++i)
            fraction *= 10;
        result += fraction;
    }
    if (result > limit)
        return false;
    *value = result;
    return true;
}

// Milliseconds with up to three decimals, so that every value is a whole number of
// microseconds: "500", "0.25", "0".
bool StoreInterval(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t microseconds = 0;
    if (!ReadDecimal(value, value + std::strlen(value), 3, CRukToolSelection::kMaxIntervalMs * 1000, &microseconds))
        return false;
    options->m_interval = microseconds;
    options->m_intervalGiven = true;
    options->m_load = true;
    return true;
}

// Bits per second with an optional k, M or G (thousands, millions, billions) and up to three
// decimals before it: "50M", "1.5G", "64000".
bool StoreRate(CRukToolSelection::SOptions* options, const char* value)
{
    const char* end = value + std::strlen(value);
    int64_t multiplier = 1;
    if (end > value) {
        switch (end[-1]) {
        case 'k':
            multiplier = 1000;
            break;
        case 'M':
            multiplier = 1000000;
            break;
        case 'G':
            multiplier = 1000000000;
            break;
        }
    }
    if (multiplier > 1)
        --end;
    int64_t thousandths = 0;
    if (!ReadDecimal(value, end, 3, CRukToolSelection::kMaxRate / multiplier * 1000, &thousandths))
        return false;
    const int64_t bits = thousandths / 1000 * multiplier + thousandths % 1000 * multiplier / 1000;
    if (bits < 1 || bits > CRukToolSelection::kMaxRate)
        return false;
    options->m_rate = bits;
    options->m_load = true;
    return true;
}

// Seconds with up to three decimals, more than 0 and at most the program's 24 hours.
bool StoreTime(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t milliseconds = 0;
    if (!ReadDecimal(value, value + std::strlen(value), 3, CRukToolSelection::kMaxIntervalMs, &milliseconds) ||
        milliseconds == 0)
        return false;
    options->m_time = milliseconds * 1000;
    options->m_load = true;
    return true;
}

// The smallest size is checked once the count is known (it must hold the highest number).
bool StoreSize(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t size = 0;
    if (!ReadDigits(value, CRukToolSelection::kMaxSizeIPv6, &size))
        return false;
    options->m_size = int32_t(size);
    options->m_load = true;
    return true;
}

bool StoreJson(CRukToolSelection::SOptions* options, const char* value)
{
    if (*value == 0)
        return false;
    options->m_json = value;
    return true;
}

// Every option the program knows, in the order the usage lists them.
const SOptionSpec kOptions[] = {
    {"--half-close", false, StoreHalfClose,
     "  --half-close     TCP client: once the input is sent, end the sending side and end when the peer closes"},
    {"--count", true, StoreCount,
     "  --count N        /udps, /ms, /stamps: send N datagrams (default 20, at most 10,000,000)"},
    {"--interval", true, StoreInterval,
     "  --interval MS    /udps, /ms, /stamps: milliseconds from one datagram to the next, up to three decimals\n"
     "                   (default 500; 0: as fast as the socket takes them)"},
    {"--size", true, StoreSize,
     "  --size BYTES     /udps, /ms: datagrams of BYTES bytes: \"Data #k\", a zero byte, the send time\n"
     "                   (8 bytes) and zero padding (at least 17 for 20 datagrams; at most 65,507,\n"
     "                   65,527 for an IPv6 /udps); /stamps: test packets of BYTES bytes (at least 44)"},
    {"--rate", true, StoreRate,
     "  --rate RATE      /udps, /ms, /stamps: send RATE bits a second of payload (k, M, G: thousands, millions,\n"
     "                   billions; 50M), the interval made from the size; not with --interval"},
    {"--time", true, StoreTime,
     "  --time SECONDS   /udps, /ms, /stamps: send for SECONDS seconds (up to three decimals) instead of a\n"
     "                   count; not with --count\n"
     "                   With any of --count, --interval, --size, --rate and --time the senders print a\n"
     "                   progress line twice a second instead of lines for each datagram"},
    {"--json", true, StoreJson,
     "  --json FILE      at the end, also write the summaries to FILE as one JSON document\n"
     "                   (layout: doc/nettest-summary.schema.json)"},
};

// The option named by argument (its value after '=' goes to *inlineValue), or null.
const SOptionSpec* FindOption(const char* argument, const char** inlineValue)
{
    const char* equals = std::strchr(argument, '=');
    const size_t length = equals != nullptr ? size_t(equals - argument) : std::strlen(argument);
    for (const SOptionSpec& spec : kOptions) {
        if (std::strlen(spec.m_Name) == length && std::strncmp(spec.m_Name, argument, length) == 0) {
            *inlineValue = equals != nullptr ? equals + 1 : nullptr;
            return &spec;
        }
    }
    return nullptr;
}

// An argument the program reads as an option: "--" and a name, or '-' and anything but a digit
// (a negative number stays a port or a TTL).
bool IsOptionLike(const char* argument)
{
    return argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

// A port number as the tools use it: its low 16 bits.
int PortInUse(int port)
{
    return port & 0xFFFF;
}

// Reads one command line: the options first, then the positional arguments A to E as the tools
// take them, noting every value that is not read as it was typed.
class CCommandLineReader {
public:
    CCommandLineReader(CRukToolSelection* selection) : m_pSelection(selection) {}

    // Takes the options out of argv[1..argc-1] and keeps the rest, in order, as A to E.
    void TakeOptions(int argc, const char* const* argv);
    // Reads the positional arguments into the selection.
    void ReadPositional();

private:
    // Positional argument A (0), B (1), ...; null when the command line is shorter.
    const char* Positional(int index) const { return index < m_PositionalCount ? m_Positional[index] : nullptr; }
    // Keeps the first reason the command line cannot be run.
    void Problem(const CRukString& text);
    // Adds a warning line, once.
    void Warn(const CRukString& text);

    void ReadPort(const char* text, int* port);
    void ReadTtl(const char* text, int* ttl);
    void ReadIPv4(const char* text, uint32_t* address);
    // Reads a multicast tool: IfIp from B, McIp from C, Port from D.
    template <class Tool>
    void ReadMulticastTool(Tool* tool)
    {
        tool->m_present = true;
        ReadIPv4(Positional(1), &tool->m_ifIp);
        ReadIPv4(Positional(2), &tool->m_mcIp);
        ReadPort(Positional(3), &tool->m_port);
    }
    void ReadUdpAddress(const char* text, CRukToolSelection::SUdpTool* tool, bool sender);
    void ReadUdpTool(CRukToolSelection::SUdpTool* tool, bool sender);
    void ReadTcpPort(const char* server);
    // Checks the senders' load options against each other and against the tools selected.
    void CheckLoad();

    CRukToolSelection* m_pSelection;
    // The positional arguments; A to E and at most a few more are ever read.
    static const int kMostPositional = 8;
    const char* m_Positional[kMostPositional] = {};
    int m_PositionalCount = 0;
};

void CCommandLineReader::Problem(const CRukString& text)
{
    if (m_pSelection->m_Problem.IsEmpty())
        m_pSelection->m_Problem = text;
}

void CCommandLineReader::Warn(const CRukString& text)
{
    CRukToolSelection& s = *m_pSelection;
    for (int i = 0; i < s.m_WarningCount; ++i) {
        if (s.m_Warnings[i] == text)
            return;
    }
    if (s.m_WarningCount < CRukToolSelection::kMaxWarnings)
        s.m_Warnings[s.m_WarningCount++] = text;
}

void CCommandLineReader::TakeOptions(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!IsOptionLike(argument)) {
            if (m_PositionalCount < kMostPositional)
                m_Positional[m_PositionalCount++] = argument;
            continue;
        }
        const char* value = nullptr;
        const SOptionSpec* spec = FindOption(argument, &value);
        if (spec == nullptr) {
            Problem(CRukString::Formatted("Error: unknown option '%s'", argument));
            continue;
        }
        if (!spec->m_TakesValue) {
            // A value given to an option that takes none makes the whole option wrong.
            if (value != nullptr)
                Problem(CRukString::Formatted("Error: option '%s' takes no value", spec->m_Name));
            else
                spec->m_Store(&m_pSelection->m_options, nullptr);
            continue;
        }
        if (value == nullptr) {
            if (i + 1 >= argc) {
                Problem(CRukString::Formatted("Error: option '%s' needs a value", spec->m_Name));
                continue;
            }
            value = argv[++i];
        }
        if (!spec->m_Store(&m_pSelection->m_options, value))
            Problem(CRukString::Formatted("Error: bad value '%s' for option '%s'", value, spec->m_Name));
    }
}

void CCommandLineReader::ReadPort(const char* text, int* port)
{
    if (text == nullptr)
        return;
    const char* end = text;
    const bool read = CRukToolSelection::ReadDecimalInt(text, port, &end);
    if (read && *end == '\0' && *port >= 0 && *port <= 0xFFFF)
        return;
    Warn(CRukString::Formatted("warning: port '%s' is read as %d", text, PortInUse(*port)));
}

void CCommandLineReader::ReadTtl(const char* text, int* ttl)
{
    if (text == nullptr)
        return;
    const char* end = text;
    if (CRukToolSelection::ReadDecimalInt(text, ttl, &end) && *end == '\0')
        return;
    Warn(CRukString::Formatted("warning: ttl '%s' is read as %d", text, *ttl));
}

void CCommandLineReader::ReadIPv4(const char* text, uint32_t* address)
{
    if (text == nullptr || ParseIPv4(text, address) == 0)
        return;
    char shown[16];
    Warn(CRukString::Formatted("warning: address '%s' is read as %s", text, FormatIPv4(shown, *address)));
}

// The Ip argument of "/udpr" and "/udps" chooses the variant: a dotted quad other than 0.0.0.0
// the IPv4 one, IPv6 text the IPv6 one with that address, 0.0.0.0 or nothing the IPv6 one
// with ::. Any other text is a host name for the sender; the receiver takes :: instead.
void CCommandLineReader::ReadUdpAddress(const char* text, CRukToolSelection::SUdpTool* tool, bool sender)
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
    else
        Warn(CRukString::Formatted("warning: address '%s' is read as ::", text));
}

// Reads "/udpr" or "/udps": Port from B, Ip from C.
void CCommandLineReader::ReadUdpTool(CRukToolSelection::SUdpTool* tool, bool sender)
{
    tool->m_present = true;
    ReadPort(Positional(1), &tool->m_port);
    ReadUdpAddress(Positional(2), tool, sender);
}

// The port of the TCP client's "Server[:Port]" is read by the connect; only what it will make of
// a port that is not a plain number is told here.
void CCommandLineReader::ReadTcpPort(const char* server)
{
    const char* text = PortTextOf(server);
    if (text == nullptr)
        return;
    int port = 0;
    const char* end = text;
    const bool read = CRukToolSelection::ReadDecimalInt(text, &port, &end);
    if (read && *end == '\0' && port >= 0 && port <= 0xFFFF)
        return;
    Warn(CRukString::Formatted("warning: port '%s' is read as %d", text, read ? PortInUse(port) : 0));
}

void CCommandLineReader::ReadPositional()
{
    CRukToolSelection& s = *m_pSelection;
    const char* a = Positional(0);
    if (a == nullptr) {
        Problem(CRukString("Error: no server or tool is named"));
        return;
    }
    const char* b = Positional(1);
    const char* c = Positional(2);

    if (a[0] != '/') {
        s.m_tcp.m_present = true;
        s.m_tcp.m_server = a;
        if (b != nullptr)
            s.m_tcp.m_input = b;
        if (c != nullptr)
            s.m_tcp.m_output = c;
        ReadTcpPort(a);
    }

    // Each option is looked for anywhere in A; several may act on the same B to E.
    if (const char* found = std::strstr(a, "/mr")) {
        ReadMulticastTool(&s.m_mr);
        s.m_mr.m_quiet = found[3] == 'c';
    }
    if (std::strstr(a, "/ms") != nullptr) {
        ReadMulticastTool(&s.m_ms);
        ReadTtl(Positional(4), &s.m_ms.m_ttl);
    }
    if (std::strstr(a, "/mp") != nullptr)
        ReadMulticastTool(&s.m_mp);
    if (std::strstr(a, "/udpr") != nullptr)
        ReadUdpTool(&s.m_udpr, false);
    if (std::strstr(a, "/udps") != nullptr)
        ReadUdpTool(&s.m_udps, true);
    if (std::strstr(a, "/tcpr") != nullptr)
        ReadUdpTool(&s.m_tcpr, false);
    if (std::strstr(a, "/stamps") != nullptr) {
        s.m_stamps.m_port = CRukToolSelection::eDefaultStampPort;
        ReadUdpTool(&s.m_stamps, true);
    }
    if (std::strstr(a, "/stampr") != nullptr) {
        s.m_stampr.m_port = CRukToolSelection::eDefaultStampPort;
        ReadUdpTool(&s.m_stampr, false);
    }

    const bool selected = s.m_tcp.m_present || s.m_mr.m_present || s.m_ms.m_present || s.m_mp.m_present ||
                          s.m_udpr.m_present || s.m_udps.m_present || s.m_tcpr.m_present || s.m_stamps.m_present ||
                          s.m_stampr.m_present;
    if (!selected)
        Problem(CRukString::Formatted("Error: '%s' selects no tool", a));
    CheckLoad();
}

void CCommandLineReader::CheckLoad()
{
    const CRukToolSelection& s = *m_pSelection;
    const CRukToolSelection::SOptions& o = s.m_options;
    if (!o.m_load)
        return;
    if (!s.m_udps.m_present && !s.m_ms.m_present && !s.m_stamps.m_present) {
        Warn(
            CRukString("warning: --count, --interval, --size, --rate and --time apply to /udps, /ms and /stamps "
                       "only"));
        return;
    }
    if (o.m_countGiven && o.m_time > 0)
        Problem(CRukString("Error: options '--count' and '--time' exclude each other"));
    if (o.m_intervalGiven && o.m_rate > 0)
        Problem(CRukString("Error: options '--interval' and '--rate' exclude each other"));
    if (o.m_size == 0)
        return;
    if (s.m_stamps.m_present && o.m_size < kStampPacketSize) {
        Problem(
            CRukString::Formatted("Error: bad value '%d' for option '--size': a STAMP test packet has at least "
                                  "44 bytes",
                                  int(o.m_size)));
    }
    if (s.m_stamps.m_present && !s.m_stamps.m_ipv6 && o.m_size > CRukToolSelection::kMaxSizeIPv4) {
        Problem(
            CRukString::Formatted("Error: bad value '%d' for option '--size': an IPv4 datagram holds at most "
                                  "65,507 bytes",
                                  int(o.m_size)));
    }
    if (!s.m_udps.m_present && !s.m_ms.m_present)
        return;
    // The UDP sender numbers from 0, the multicast sender from 1: the count is the highest.
    // Under --time as many datagrams as the most a sender sends.
    const int32_t count = o.m_time > 0 ? CRukToolSelection::kMaxCount : o.m_count;
    const int minimum = CMySequenceTracker::MinimumSize(uint64_t(count));
    if (o.m_size < minimum) {
        Problem(
            CRukString::Formatted("Error: bad value '%d' for option '--size': at least %d bytes hold the number "
                                  "of datagram %d, its zero byte and the send time",
                                  int(o.m_size), minimum, int(count)));
    }
    // A /udps given a host name learns its family when the name is looked up.
    const bool ipv4 = s.m_ms.m_present || (s.m_udps.m_present && !s.m_udps.m_ipv6);
    if (ipv4 && o.m_size > CRukToolSelection::kMaxSizeIPv4) {
        Problem(
            CRukString::Formatted("Error: bad value '%d' for option '--size': an IPv4 datagram holds at most "
                                  "65,507 bytes",
                                  int(o.m_size)));
    }
}

}  // namespace

bool CRukToolSelection::ReadDecimalInt(const char* text, int* value, const char** end)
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

CRukToolSelection::ECommand CRukToolSelection::CommandOf(int argc, const char* const* argv)
{
    if (argc < 2 || argv[1] == nullptr)
        return ePrintUsage;
    // "/?" could also be read as a first argument that selects nothing; only there it asks for
    // the usage. The other words are options wherever they stand.
    if (std::strcmp(argv[1], "/?") == 0)
        return ePrintUsage;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return ePrintUsage;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0)
            return ePrintVersion;
    }
    return eRunTools;
}

CRukToolSelection CRukToolSelection::FromCommandLine(int argc, const char* const* argv)
{
    CRukToolSelection s;
    if (argc < 2 || argv[1] == nullptr)
        return s;
    CCommandLineReader reader(&s);
    reader.TakeOptions(argc, argv);
    reader.ReadPositional();
    return s;
}

void PrintUsage(const char* programName, FILE* to)
{
    if (programName == nullptr)
        programName = "";  // a process may be started without argv[0]
    std::fprintf(to, "usage: %s Server[:Port] filein fileout\n", programName);
    std::fprintf(to, "%s /udps Port Ip\n", programName);
    std::fprintf(to, "%s /udpr Port [Ip]\n", programName);
    std::fprintf(to,
                 "%s /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip "
                 "(default 224.0.0.0) with ttl (default 0) \n",
                 programName);
    std::fprintf(to,
                 "%s /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
                 "Port (default is 6000)\n",
                 programName);
    std::fprintf(to,
                 "%s /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
                 "Port (default is 6000)\n",
                 programName);
}

void PrintOptions(const char* programName, FILE* to)
{
    if (programName == nullptr)
        programName = "";
    // The tools beyond the six usage lines, written as those are.
    std::fprintf(to,
                 "%s /tcpr [Port] [Ip] // TCP echo receiver on Port (default 6000): a dotted quad Ip listens on "
                 "that IPv4 address only, else IPv6 on Ip or on every address\n",
                 programName);
    std::fprintf(to,
                 "%s /stamps [Port] [Ip] // STAMP (RFC 8762) sender to a reflector on Port (default 862): loss, "
                 "delay and jitter per direction\n",
                 programName);
    std::fprintf(to,
                 "%s /stampr [Port] [Ip] // STAMP reflector on Port (default 862), stateful, for any STAMP sender: "
                 "a dotted quad Ip makes it IPv4, else IPv6 on Ip or on every address\n",
                 programName);
    std::fprintf(to, "options, anywhere on the command line:\n");
    for (const SOptionSpec& spec : kOptions)
        std::fprintf(to, "%s\n", spec.m_Usage);
}

void PrintVersion()
{
    std::printf("nettest %s\n", NETTEST_VERSION);
}
