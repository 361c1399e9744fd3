// Reading the command line into the tool selection, and the usage text.
#include "app/CRukToolSelection.h"

#include "app/MyToolTable.h"
#include "measure/CMySequenceTracker.h"
#include "measure/MyStampPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Stores the value of an option; false when the value is malformed.
typedef bool (*StoreOption)(CRukToolSelection::SOptions* options, const char* value);

// One "--" option: its name, whether a value follows it, how it is stored and its usage line.
struct SOptionSpec {
    const char* m_Name;
    bool m_TakesValue;
    StoreOption m_Store;
    const char* m_Usage;
};

// Stores an option that takes no value: it sets its flag.
template <bool CRukToolSelection::SOptions::*Flag>
bool StoreFlag(CRukToolSelection::SOptions* options, const char*)
{
    options->*Flag = true;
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
    if (!ReadDigits(value, CRukToolSelection::kMaxSizeIPv6, &size) || size < 1)
        return false;
    options->m_size = int32_t(size);
    options->m_load = true;
    return true;
}

// A percent from 0 to 100 with up to three decimals, kept in thousandths.
bool StoreMaxLoss(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t thousandths = 0;
    if (!ReadDecimal(value, value + std::strlen(value), 3, 100000, &thousandths))
        return false;
    options->m_thresholds.m_MaxLoss = thousandths;
    options->m_thresholds.m_MaxLossText = value;
    return true;
}

// Milliseconds with up to three decimals, kept in microseconds; at most the program's 24 hours.
bool ReadLimitMs(const char* value, int64_t* microseconds)
{
    return ReadDecimal(value, value + std::strlen(value), 3, CRukToolSelection::kMaxIntervalMs * 1000, microseconds);
}

bool StoreMaxRtt(CRukToolSelection::SOptions* options, const char* value)
{
    options->m_thresholds.m_MaxRttText = value;
    return ReadLimitMs(value, &options->m_thresholds.m_MaxRtt);
}

bool StoreMaxJitter(CRukToolSelection::SOptions* options, const char* value)
{
    options->m_thresholds.m_MaxJitterText = value;
    return ReadLimitMs(value, &options->m_thresholds.m_MaxJitter);
}

bool StoreSourcePort(CRukToolSelection::SOptions* options, const char* value)
{
    int64_t port = 0;
    if (!ReadDigits(value, 65535, &port))
        return false;
    options->m_sourcePort = int32_t(port);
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
    {"--half-close", false, StoreFlag<&CRukToolSelection::SOptions::m_halfClose>,
     "  --half-close     TCP client: once the input is sent, end the sending side and end when the peer closes"},
    {"--recv-only", false, StoreFlag<&CRukToolSelection::SOptions::m_recvOnly>,
     "  --recv-only      TCP client: send nothing (no input, no keys, no half-close when standard input\n"
     "                   ends) and end when the peer closes"},
    {"--discard", false, StoreFlag<&CRukToolSelection::SOptions::m_discard>,
     "  --discard        /tcpr: count what arrives and send nothing back (a sink)"},
    {"--echo-all", false, StoreFlag<&CRukToolSelection::SOptions::m_echoAll>,
     "  --echo-all       /udpr: answer each datagram with the whole datagram (default: its text up to\n"
     "                   the first zero byte and that byte)"},
    {"--source-port", true, StoreSourcePort,
     "  --source-port N  /udps: send from port N (default 4000; 0: the system chooses)"},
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
    {"--max-loss", true, StoreMaxLoss,
     "  --max-loss PERCENT exit with 5 when more than PERCENT of the datagrams expected were lost\n"
     "                   (the senders' datagrams without an answer, the receivers' numbered datagrams missing)"},
    {"--max-rtt", true, StoreMaxRtt,
     "  --max-rtt MS     exit with 5 when a sender's round-trip p99 is above MS milliseconds"},
    {"--max-jitter", true, StoreMaxJitter,
     "  --max-jitter MS  exit with 5 when a jitter (a receiver's source, a STAMP direction) is above MS\n"
     "                   milliseconds; a limit that no tool measured a figure for is broken too"},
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

// The usage lines: the tools' rows with a place among them.
const int kUsageLines = 6;

// Reads one command line: the options first, then the positional arguments A to E as the tools
// take them, noting every value that is not read as it was typed.
class CCommandLineReader : public CMyArgumentReader {
public:
    CCommandLineReader(CRukToolSelection* selection) : m_pSelection(selection) {}

    // Takes the options out of argv[1..argc-1] and keeps the rest, in order, as A to E.
    void TakeOptions(int argc, const char* const* argv);
    // Reads the positional arguments into the selection: each tool of the table reads its own.
    void ReadPositional();

    const char* Positional(int index) const override
    {
        return index < m_PositionalCount ? m_Positional[index] : nullptr;
    }
    void Warn(const CRukString& text) override;
    void Refuse(const CRukString& text) override { Problem(text); }
    void RefuseAddress(const CRukString& text) override
    {
        if (m_pSelection->m_Refused.IsEmpty())
            m_pSelection->m_Refused = text;
    }

private:
    // Keeps the first reason the command line cannot be run.
    void Problem(const CRukString& text);
    // Checks the senders' load options against each other and against the tools selected.
    void CheckLoad();
    // Warns of a tool's option given without its tool.
    void CheckToolOptions();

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

void CCommandLineReader::ReadPositional()
{
    const char* a = Positional(0);
    if (a == nullptr) {
        Problem(CRukString("Error: no server or tool is named"));
        return;
    }
    // Each option is looked for anywhere in A; several may act on the same B to E. An A that
    // does not start with '/' is the TCP client's server.
    bool selected = false;
    for (int i = 0; i < kMyToolCount; ++i) {
        const SMyToolRow& tool = kMyTools[i];
        const char* found = tool.m_Option != nullptr ? std::strstr(a, tool.m_Option) : (a[0] != '/' ? a : nullptr);
        if (found != nullptr)
            tool.m_Read(*this, found, *m_pSelection);
        selected = selected || tool.m_Selected(*m_pSelection);
    }
    if (!selected)
        Problem(CRukString::Formatted("Error: '%s' selects no tool", a));
    CheckLoad();
    CheckToolOptions();
}

void CCommandLineReader::CheckToolOptions()
{
    const CRukToolSelection& s = *m_pSelection;
    const CRukToolSelection::SOptions& o = s.m_options;
    if (o.m_recvOnly && !s.m_tcp.m_present)
        Warn(CRukString("warning: --recv-only applies to the TCP client only"));
    if (o.m_discard && !s.m_tcpr.m_present)
        Warn(CRukString("warning: --discard applies to /tcpr only"));
    if (o.m_echoAll && !s.m_udpr.m_present)
        Warn(CRukString("warning: --echo-all applies to /udpr only"));
    if (o.m_sourcePort != CRukToolSelection::SOptions::kDefaultSourcePort && !s.m_udps.m_present)
        Warn(CRukString("warning: --source-port applies to /udps only"));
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
    for (int place = 1; place <= kUsageLines; ++place) {
        for (int i = 0; i < kMyToolCount; ++i) {
            if (kMyTools[i].m_UsagePlace != place)
                continue;
            if (place == 1)
                std::fprintf(to, "usage: ");
            std::fprintf(to, kMyTools[i].m_Usage, programName);
            std::fprintf(to, "\n");
        }
    }
}

void PrintOptions(const char* programName, FILE* to)
{
    if (programName == nullptr)
        programName = "";
    // The tools beyond the six usage lines, written as those are.
    for (int i = 0; i < kMyToolCount; ++i) {
        if (kMyTools[i].m_UsagePlace == 0) {
            std::fprintf(to, kMyTools[i].m_Usage, programName);
            std::fprintf(to, "\n");
        }
    }
    std::fprintf(to, "options, anywhere on the command line:\n");
    for (const SOptionSpec& spec : kOptions)
        std::fprintf(to, "%s\n", spec.m_Usage);
}

void PrintVersion()
{
    std::printf("nettest %s\n", NETTEST_VERSION);
}
