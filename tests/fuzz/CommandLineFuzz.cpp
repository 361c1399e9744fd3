// Fuzz target for the command line: any argument vector gives the tool selection that the
// command-line rules describe, read without looking past the arguments: options taken out
// first, a command line that cannot be run refused.
// Input: the arguments after the program name, each ended by a NUL byte (the last one may also
// end with the input); an empty input is a command line without arguments. At most eight
// arguments are used.
#include "FuzzSupport.h"

#include "app/CRukToolSelection.h"

#include "socket2/RukResolve.h"
#include "text/RukAddressText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kMostArguments = 8;

// The arguments, each an exact heap copy; the vector itself has exactly argc entries, with no
// null pointer after the last, so reading beyond argv[argc - 1] is reported.
struct SArguments {
    std::vector<std::unique_ptr<char[]>> texts;
    std::unique_ptr<const char*[]> argv;
    int argc = 0;
};

SArguments Split(const uint8_t* data, size_t size)
{
    SArguments a;
    a.texts.push_back(fuzz::ExactCopy("nettest", 7));
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end && int(a.texts.size()) <= kMostArguments) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
        const char* stop = nul != nullptr ? nul : end;
        a.texts.push_back(fuzz::ExactCopy(p, size_t(stop - p)));
        p = stop + 1;
    }
    a.argc = int(a.texts.size());
    a.argv.reset(new const char*[size_t(a.argc)]);
    for (int i = 0; i < a.argc; ++i)
        a.argv[i] = a.texts[i].get();
    return a;
}

// The C runtime's "%d" reading of a port or TTL text; beyond the range of int the selection
// holds INT_MIN or INT_MAX, where the C runtime's own result is not defined.
int ExpectedNumber(const char* text, int defaultValue)
{
    int expected = defaultValue;
    if (text != nullptr) {
        int scanned = 0;
        if (std::sscanf(text, "%d", &scanned) == 1) {
            errno = 0;
            long long wide = std::strtoll(text, nullptr, 10);
            if (wide > INT_MAX)
                expected = INT_MAX;
            else if (wide < INT_MIN)
                expected = INT_MIN;
            else
                expected = scanned;
        }
    }
    return expected;
}

void ExpectNumber(const char* text, int defaultValue, int actual, const char* what)
{
    const int expected = ExpectedNumber(text, defaultValue);
    FUZZ_CHECK(actual == expected, "%s of %s: %d, expected %d", what,
               text ? fuzz::Show(text, std::strlen(text)).c_str() : "(none)", actual, expected);
}

// Whether a destination port text is refused: anything but decimal digits whose value is 1 to
// 65,535. A port kept is that value; a refused one leaves the default.
bool DestinationPortRefused(const char* text)
{
    if (text == nullptr)
        return false;
    if (text[0] == 0 || std::strspn(text, "0123456789") != std::strlen(text))
        return true;
    const size_t first = std::strspn(text, "0");
    const long long value = std::strlen(text + first) > 5 ? 99999 : std::atoll(text);
    return value < 1 || value > 65535;
}

// An IfIp or McIp: the dotted quad when the argument is one, otherwise the default.
void ExpectIPv4(const char* text, uint32_t defaultValue, uint32_t actual, const char* what)
{
    uint32_t expected = defaultValue;
    if (text != nullptr)
        ParseIPv4(text, &expected);
    FUZZ_CHECK(actual == expected, "%s: %08x, expected %08x", what, actual, expected);
}

// "/udpr", "/udps" or "/tcpr": Port from B; the IPv4 variant for a dotted quad other than 0.0.0.0, else
// the IPv6 variant with the address read from C or ::.
void ExpectUdp(const CRukToolSelection::SUdpTool& tool, bool present, const char* b, const char* c, const char* what)
{
    FUZZ_CHECK(tool.m_present == present, "%s present %d", what, int(tool.m_present));
    if (!present)
        return;
    // Only the sender's port is a destination.
    const bool sender = std::strcmp(what, "/udps") == 0;
    if (sender && DestinationPortRefused(b))
        FUZZ_CHECK(tool.m_port == CRukToolSelection::eDefaultPort, "%s refused port kept as %d", what, tool.m_port);
    else
        ExpectNumber(b, CRukToolSelection::eDefaultPort, tool.m_port, what);
    uint32_t v4 = 0;
    unsigned char v6[16] = {};
    bool ipv6 = true;
    bool host = false;
    if (c != nullptr && ParseIPv4(c, &v4) == 0)
        ipv6 = v4 == 0;
    else if (c != nullptr)
        host = ParseIPv6(c, v6, "") < 0;
    FUZZ_CHECK(tool.m_ipv6 == ipv6, "%s variant ipv6=%d, expected %d", what, int(tool.m_ipv6), int(ipv6));
    // Only the sender looks a text that is no address up as a host name.
    FUZZ_CHECK((tool.m_host != nullptr) == (host && sender), "%s host name %s", what, tool.m_host ? "set" : "not set");
    if (tool.m_host != nullptr)
        FUZZ_CHECK(tool.m_host == c, "%s host name is not argument C", what);
    if (ipv6)
        FUZZ_CHECK(std::memcmp(tool.m_ip6, v6, 16) == 0, "%s IPv6 address differs", what);
    else
        FUZZ_CHECK(tool.m_ip == v4, "%s IPv4 address %08x, expected %08x", what, tool.m_ip, v4);
}

// A multicast tool: present when its option is found in A; IfIp, McIp and Port from B, C, D.
// Returns whether it is present.
template <class T>
bool ExpectMulticast(const T& tool, const char* a, const char* option, const char* b, const char* c, const char* d)
{
    const bool present = std::strstr(a, option) != nullptr;
    FUZZ_CHECK(tool.m_present == present, "%s present %d", option, int(tool.m_present));
    if (present) {
        const std::string name(option);
        ExpectIPv4(b, 0, tool.m_ifIp, (name + " IfIp").c_str());
        ExpectIPv4(c, CRukToolSelection::kDefaultMcIp, tool.m_mcIp, (name + " McIp").c_str());
        // The multicast sender's port is a destination.
        if (name == "/ms" && DestinationPortRefused(d))
            FUZZ_CHECK(tool.m_port == CRukToolSelection::eDefaultPort, "/ms refused port kept as %d", tool.m_port);
        else
            ExpectNumber(d, CRukToolSelection::eDefaultPort, tool.m_port, (name + " Port").c_str());
    }
    return present;
}

// An argument read as an option: '-' and anything but a digit (a negative number is a value).
bool IsOptionLike(const char* argument)
{
    return argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

// A whole number of decimal digits only (leading zeros too), at most limit.
bool WholeNumber(const std::string& text, long long limit, long long* value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const size_t first = text.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : text.substr(first);
    if (digits.size() > 18)
        return false;
    *value = std::stoll(digits);
    return *value <= limit;
}

// The senders' load options as the command-line rules describe them.
struct SLoadModel {
    bool given = false;
    long long count = 20;
    long long interval = 500000;  // microseconds
    long long size = 0;
    long long rate = 0;  // bits per second, 0 for none
    long long time = 0;  // microseconds, 0 for none
    bool countGiven = false;
    bool intervalGiven = false;

    // Digits with at most `decimals` decimals after a point, in units of 10^-decimals, at most limit.
    static bool Decimal(const std::string& value, int decimals, long long limit, long long* result)
    {
        long long unit = 1;
        for (int i = 0; i < decimals; ++i)
            unit *= 10;
        const size_t point = value.find('.');
        long long whole = 0, fraction = 0;
        if (!WholeNumber(value.substr(0, point), limit / unit, &whole))
            return false;
        if (point != std::string::npos) {
            const std::string digits = value.substr(point + 1);
            if (digits.empty() || int(digits.size()) > decimals || !WholeNumber(digits, unit - 1, &fraction))
                return false;
            for (size_t i = digits.size(); i < size_t(decimals); ++i)
                fraction *= 10;
        }
        *result = whole * unit + fraction;
        return *result <= limit;
    }

    // Reads the value of --count, --interval or --size; false when it is malformed.
    bool Read(const std::string& name, const std::string& value)
    {
        long long number = 0;
        if (name == "--count") {
            if (!WholeNumber(value, 10000000, &number) || number < 1)
                return false;
            count = number;
            countGiven = true;
        } else if (name == "--rate") {
            // Bits per second, k, M or G after up to three decimals.
            const char last = value.empty() ? 0 : value.back();
            const long long multiplier = last == 'k' ? 1000 : last == 'M' ? 1000000 : last == 'G' ? 1000000000 : 1;
            const std::string digits = multiplier > 1 ? value.substr(0, value.size() - 1) : value;
            const long long most = CRukToolSelection::kMaxRate;
            if (!Decimal(digits, 3, most / multiplier * 1000, &number))
                return false;
            const long long bits = number / 1000 * multiplier + number % 1000 * multiplier / 1000;
            if (bits < 1 || bits > most)
                return false;
            rate = bits;
        } else if (name == "--time") {
            // Seconds with up to three decimals, more than 0, at most 24 hours.
            if (!Decimal(value, 3, 86400000, &number) || number == 0)
                return false;
            time = number * 1000;
        } else if (name == "--interval") {
            // Milliseconds with at most three decimals, at most 24 hours.
            const size_t point = value.find('.');
            long long fraction = 0;
            if (point != std::string::npos) {
                const std::string decimals = value.substr(point + 1);
                if (decimals.empty() || decimals.size() > 3 || !WholeNumber(decimals, 999, &fraction))
                    return false;
                fraction *= decimals.size() == 1 ? 100 : decimals.size() == 2 ? 10 : 1;
            }
            if (!WholeNumber(value.substr(0, point), 86400000, &number) || number * 1000 + fraction > 86400000000LL)
                return false;
            interval = number * 1000 + fraction;
            intervalGiven = true;
        } else {
            if (!WholeNumber(value, 65527, &number) || number < 1)
                return false;
            size = number;
        }
        given = true;
        return true;
    }
};

// The "--" options taken out of the arguments; the rest, in order, are the positional ones.
struct SOptionsModel {
    std::vector<const char*> positional;
    bool bad = false;
    bool halfClose = false;
    bool recvOnly = false;
    bool discard = false;
    bool echoAll = false;
    // The value of the last --source-port.
    long long sourcePort = 4000;
    // The value of the last --json; null for none.
    const char* json = nullptr;
    SLoadModel load;
    // The limits: thousandths of a percent, microseconds; -1 for none; the last one given counts.
    long long maxLoss = -1;
    long long maxRtt = -1;
    long long maxJitter = -1;
};

SOptionsModel TakeOptions(const SArguments& args)
{
    SOptionsModel m;
    for (int i = 1; i < args.argc; ++i) {
        const char* argument = args.argv[i];
        if (!IsOptionLike(argument)) {
            m.positional.push_back(argument);
            continue;
        }
        const char* equals = std::strchr(argument, '=');
        const std::string name = equals != nullptr ? std::string(argument, size_t(equals - argument)) : argument;
        bool* flag = name == "--half-close"  ? &m.halfClose
                     : name == "--recv-only" ? &m.recvOnly
                     : name == "--discard"   ? &m.discard
                     : name == "--echo-all"  ? &m.echoAll
                                             : nullptr;
        if (flag != nullptr) {
            // A value given to it is refused, and the option is not taken.
            m.bad = m.bad || equals != nullptr;
            *flag = *flag || equals == nullptr;
        } else if (name == "--source-port") {
            // Decimal digits only, at most 65535.
            const char* value = equals != nullptr ? equals + 1 : (i + 1 < args.argc ? args.argv[++i] : nullptr);
            const bool digits =
                value != nullptr && *value != 0 && std::strspn(value, "0123456789") == std::strlen(value);
            long long port = 0;
            for (const char* p = value; digits && *p != 0 && port <= 65535; ++p)
                port = port * 10 + (*p - '0');
            if (digits && port <= 65535)
                m.sourcePort = port;
            else
                m.bad = true;
        } else if (name == "--count" || name == "--interval" || name == "--size" || name == "--rate" ||
                   name == "--time") {
            // The value follows the '=' or is the next argument, whatever it looks like.
            const char* value = equals != nullptr ? equals + 1 : (i + 1 < args.argc ? args.argv[++i] : nullptr);
            const bool read = value != nullptr && m.load.Read(name, value);
            m.bad = m.bad || !read;
        } else if (name == "--max-loss" || name == "--max-rtt" || name == "--max-jitter") {
            // A percent up to 100 or milliseconds up to 24 hours, with up to three decimals.
            const char* value = equals != nullptr ? equals + 1 : (i + 1 < args.argc ? args.argv[++i] : nullptr);
            const bool loss = name == "--max-loss";
            long long number = 0;
            const bool read = value != nullptr && SLoadModel::Decimal(value, 3, loss ? 100000 : 86400000000LL, &number);
            if (read)
                (loss ? m.maxLoss : name == "--max-rtt" ? m.maxRtt : m.maxJitter) = number;
            m.bad = m.bad || !read;
        } else if (name == "--json") {
            // Any value but an empty one names the file; the last one given counts.
            const char* value = equals != nullptr ? equals + 1 : (i + 1 < args.argc ? args.argv[++i] : nullptr);
            if (value == nullptr || *value == 0)
                m.bad = true;
            else
                m.json = value;
        } else {
            m.bad = true;
        }
    }
    return m;
}

// The senders selected, as the load options see them.
struct SSendersModel {
    bool numbered = false;  // /udps or /ms
    bool ipv4 = false;      // /ms, or /udps to a dotted quad
    bool stamps = false;
    bool stampsIPv4 = false;
};

// Whether load options that read well are refused once the senders are known: --count with
// --time and --interval with --rate; a size must hold the highest number with its send time, a
// STAMP test packet, and fit an IPv4 datagram when an IPv4 sender is selected.
bool LoadRefused(const SLoadModel& load, const SSendersModel& senders)
{
    if (!senders.numbered && !senders.stamps)
        return false;
    if ((load.countGiven && load.time > 0) || (load.intervalGiven && load.rate > 0))
        return true;
    if (load.size == 0)
        return false;
    if (senders.stamps && (load.size < 44 || (senders.stampsIPv4 && load.size > 65507)))
        return true;
    if (!senders.numbered)
        return false;
    const long long highest = load.time > 0 ? CRukToolSelection::kMaxCount : load.count;
    const long long minimum = 15 + (long long)std::to_string(highest).size();
    return load.size < minimum || (senders.ipv4 && load.size > 65507);
}

void CheckSelection(const SArguments& args)
{
    const CRukToolSelection s = CRukToolSelection::FromCommandLine(args.argc, args.argv.get());
    // Options are taken out first; what is left are the positional arguments A to E.
    const SOptionsModel model = TakeOptions(args);
    const std::vector<const char*>& positional = model.positional;
    bool badOption = model.bad;
    const CRukToolSelection::SOptions& o = s.m_options;
    FUZZ_CHECK(o.m_halfClose == model.halfClose, "--half-close read as %d", int(o.m_halfClose));
    FUZZ_CHECK(o.m_recvOnly == model.recvOnly && o.m_discard == model.discard && o.m_echoAll == model.echoAll &&
                   o.m_sourcePort == model.sourcePort,
               "--recv-only, --discard, --echo-all, --source-port read as %d %d %d %d", int(o.m_recvOnly),
               int(o.m_discard), int(o.m_echoAll), int(o.m_sourcePort));
    FUZZ_CHECK((o.m_json == nullptr) == (model.json == nullptr) &&
                   (o.m_json == nullptr || std::strcmp(o.m_json, model.json) == 0),
               "--json read as %s", o.m_json != nullptr ? o.m_json : "(none)");
    FUZZ_CHECK(model.bad || (o.m_thresholds.m_MaxLoss == model.maxLoss && o.m_thresholds.m_MaxRtt == model.maxRtt &&
                             o.m_thresholds.m_MaxJitter == model.maxJitter),
               "limits read as %lld %lld %lld", (long long)o.m_thresholds.m_MaxLoss, (long long)o.m_thresholds.m_MaxRtt,
               (long long)o.m_thresholds.m_MaxJitter);
    FUZZ_CHECK(o.m_rate == model.load.rate && o.m_time == model.load.time,
               "--rate %lld, --time %lld, expected %lld %lld", (long long)o.m_rate, (long long)o.m_time,
               model.load.rate, model.load.time);
    FUZZ_CHECK(o.m_load == model.load.given && o.m_count == model.load.count && o.m_interval == model.load.interval &&
                   o.m_size == model.load.size,
               "load options read as %d %d %lld %d, expected %d %lld %lld %lld", int(o.m_load), int(o.m_count),
               (long long)o.m_interval, int(o.m_size), int(model.load.given), model.load.count, model.load.interval,
               model.load.size);
    if (positional.empty()) {
        FUZZ_CHECK(!s.IsRunnable(), "a command line without positional arguments is runnable");
        return;
    }
    auto arg = [&](size_t i) -> const char* { return i - 1 < positional.size() ? positional[i - 1] : nullptr; };
    const char* a = arg(1);
    const char *b = arg(2), *c = arg(3), *d = arg(4), *e = arg(5);
    const bool selectsNothing = a[0] == '/' && std::strstr(a, "/mr") == nullptr && std::strstr(a, "/ms") == nullptr &&
                                std::strstr(a, "/mp") == nullptr && std::strstr(a, "/udpr") == nullptr &&
                                std::strstr(a, "/udps") == nullptr && std::strstr(a, "/tcpr") == nullptr &&
                                std::strstr(a, "/stampr") == nullptr && std::strstr(a, "/stamps") == nullptr;
    // An IPv4 sender: "/ms", or "/udps" or "/stamps" whose Ip is a dotted quad other than 0.0.0.0.
    uint32_t dottedQuad = 0;
    const bool toIPv4 = c != nullptr && ParseIPv4(c, &dottedQuad) == 0 && dottedQuad != 0;
    SSendersModel senders;
    senders.numbered = std::strstr(a, "/ms") != nullptr || std::strstr(a, "/udps") != nullptr;
    senders.ipv4 = std::strstr(a, "/ms") != nullptr || (std::strstr(a, "/udps") != nullptr && toIPv4);
    senders.stamps = std::strstr(a, "/stamps") != nullptr;
    senders.stampsIPv4 = senders.stamps && toIPv4;
    badOption = badOption || (!selectsNothing && LoadRefused(model.load, senders));
    // A TCP client's Server[:Port] without a host (empty, or ":7000") is refused.
    const char* portText = a[0] != '/' ? PortTextOf(a) : nullptr;
    const bool noHost = a[0] != '/' && (portText != nullptr ? portText - 1 == a : a[0] == 0);
    badOption = badOption || noHost;
    // A port datagrams or a connection go to must be 1 to 65,535 as typed; the relay copies to
    // Port + 1 and Port + 2.
    const bool anyTool = a[0] != '/' || !selectsNothing;
    badOption = badOption || (anyTool && a[0] != '/' && DestinationPortRefused(portText));
    badOption = badOption || ((std::strstr(a, "/udps") != nullptr || std::strstr(a, "/stamps") != nullptr) &&
                              DestinationPortRefused(b));
    badOption = badOption || (std::strstr(a, "/ms") != nullptr && DestinationPortRefused(d));
    badOption = badOption || (std::strstr(a, "/mp") != nullptr &&
                              (ExpectedNumber(d, CRukToolSelection::eDefaultPort) & 0xFFFF) > 65533);
    FUZZ_CHECK(s.IsRunnable() == !(badOption || selectsNothing), "runnable %d, bad option %d, selects nothing %d",
               int(s.IsRunnable()), int(badOption), int(selectsNothing));
    FUZZ_CHECK(s.m_WarningCount >= 0 && s.m_WarningCount <= CRukToolSelection::kMaxWarnings, "%d warnings",
               s.m_WarningCount);

    const bool tcp = a[0] != '/';
    FUZZ_CHECK(s.m_tcp.m_present == tcp, "TCP client present %d for A %s", int(s.m_tcp.m_present),
               fuzz::Show(a, std::strlen(a)).c_str());
    if (tcp) {
        FUZZ_CHECK(s.m_tcp.m_server == a, "the server text is not argument A");
        FUZZ_CHECK(std::strcmp(s.m_tcp.m_input, b ? b : "stdin") == 0, "input name %s", s.m_tcp.m_input);
        FUZZ_CHECK(std::strcmp(s.m_tcp.m_output, c ? c : "stdout") == 0, "output name %s", s.m_tcp.m_output);
    }

    if (ExpectMulticast(s.m_mr, a, "/mr", b, c, d)) {
        FUZZ_CHECK(s.m_mr.m_quiet == (std::strstr(a, "/mr")[3] == 'c'), "/mr quiet %d", int(s.m_mr.m_quiet));
    }
    if (ExpectMulticast(s.m_ms, a, "/ms", b, c, d))
        ExpectNumber(e, CRukToolSelection::eDefaultTtl, s.m_ms.m_ttl, "/ms ttl");
    ExpectMulticast(s.m_mp, a, "/mp", b, c, d);
    ExpectUdp(s.m_udpr, std::strstr(a, "/udpr") != nullptr, b, c, "/udpr");
    ExpectUdp(s.m_udps, std::strstr(a, "/udps") != nullptr, b, c, "/udps");
    ExpectUdp(s.m_tcpr, std::strstr(a, "/tcpr") != nullptr, b, c, "/tcpr");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const SArguments args = Split(data, size);
    // Only the whole first argument can ask for the usage or the version; without any argument
    // the usage is printed as well. Every other command line is a tool selection.
    const CRukToolSelection::ECommand command = CRukToolSelection::CommandOf(args.argc, args.argv.get());
    CRukToolSelection::ECommand expected = CRukToolSelection::eRunTools;
    bool help = args.argc == 1 || std::strcmp(args.argv[1], "/?") == 0;
    bool version = false;
    for (int i = 1; i < args.argc; ++i) {
        help = help || std::strcmp(args.argv[i], "--help") == 0 || std::strcmp(args.argv[i], "-h") == 0;
        version = version || std::strcmp(args.argv[i], "--version") == 0;
    }
    if (help)
        expected = CRukToolSelection::ePrintUsage;
    else if (version)
        expected = CRukToolSelection::ePrintVersion;
    FUZZ_CHECK(command == expected, "command %d, expected %d, with %d arguments", int(command), int(expected),
               args.argc - 1);
    if (command == CRukToolSelection::eRunTools)
        CheckSelection(args);
    return 0;
}
