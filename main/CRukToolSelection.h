// The tools that one command line asks for, with their addresses, ports and options, and the
// usage text that explains the command line.
#pragma once

#include "MyToolPeriods.h"
#include "text/CRukString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// What the command line `program A [B] [C] [D] [E]` selects, in the order in which the run creates
// the tools. Reading it has no side effects: nothing is opened, resolved or printed. Texts point
// into the argument vector, which outlives the selection. Built and read on the entry point's
// thread only.
class CRukToolSelection {
public:
    // Port and multicast values used when the command line gives none or an unreadable one.
    enum {
        eDefaultPort = 6000,
        // The port STAMP's peers use.
        eDefaultStampPort = 862,
        eDefaultTtl = 0,
    };
    // 224.0.0.0, the multicast group used when none is given (host order).
    static const uint32_t kDefaultMcIp = 0xE0000000u;
    // The senders' load without options: 20 datagrams, half a second apart.
    static const int32_t kDefaultCount = 20;
    static const int64_t kDefaultInterval = kHalfSecond;
    // The most datagrams a sender sends: the UDP sender keeps a record of each (about 16 bytes
    // with its round-trip time), so that its memory stays bounded.
    static const int32_t kMaxCount = 10000000;
    // The longest interval, in milliseconds: the program runs 24 hours at most.
    static const int64_t kMaxIntervalMs = 86400000;
    // The highest rate, in bits per second: 1 Tbit/s.
    static const int64_t kMaxRate = 1000000000000;
    // The largest datagram payload over IPv4 (65,535 less the IPv4 and UDP headers) and over
    // IPv6 (65,535 less the UDP header).
    static const int32_t kMaxSizeIPv4 = 65507;
    static const int32_t kMaxSizeIPv6 = 65527;

    // The TCP client's input name that reads standard input (the keyboard when it is a console)
    // instead of a file.
    static constexpr const char* kStandardInput = "stdin";
    // The TCP client's output name that writes the received bytes to standard output instead of
    // a file.
    static constexpr const char* kStandardOutput = "stdout";
    // Whether the input name stands for standard input.
    static bool IsStandardInput(const char* input) { return strcmp(input, kStandardInput) == 0; }
    // Whether the output name stands for standard output.
    static bool IsStandardOutput(const char* output) { return strcmp(output, kStandardOutput) == 0; }

    // The TCP terminal client, selected by a first argument that does not start with '/'.
    struct STcpClient {
        // Whether the client is to be started.
        bool m_present = false;
        // The `Server[:Port]` text, argument A.
        const char* m_server = nullptr;
        // The input name, argument B; kStandardInput reads the keyboard.
        const char* m_input = kStandardInput;
        // The output name, argument C; kStandardOutput shows the received bytes.
        const char* m_output = kStandardOutput;
    };

    // The multicast receiver "/mr": IfIp, McIp, Port from arguments B, C, D.
    struct SMulticastRecv {
        // Whether the receiver is to be started.
        bool m_present = false;
        // Address of the interface that joins the group (host order).
        uint32_t m_ifIp = 0;
        // The multicast group (host order).
        uint32_t m_mcIp = kDefaultMcIp;
        // The port as read; the tool uses its low 16 bits.
        int m_port = eDefaultPort;
        // Count datagrams without printing them ("/mr" directly followed by 'c').
        bool m_quiet = false;
    };

    // The multicast sender "/ms": IfIp, McIp, Port, ttl from arguments B, C, D, E.
    struct SMulticastSend {
        // Whether the sender is to be started.
        bool m_present = false;
        // Address of the interface that sends (host order).
        uint32_t m_ifIp = 0;
        // The multicast group sent to (host order).
        uint32_t m_mcIp = kDefaultMcIp;
        // The port as read; the tool uses its low 16 bits.
        int m_port = eDefaultPort;
        // The multicast time to live.
        int m_ttl = eDefaultTtl;
    };

    // The multicast relay "/mp": IfIp, McIp, Port from arguments B, C, D.
    struct SMulticastProxy {
        // Whether the relay is to be started.
        bool m_present = false;
        // Address of the interface that joins the group (host order).
        uint32_t m_ifIp = 0;
        // The multicast group (host order).
        uint32_t m_mcIp = kDefaultMcIp;
        // The port as read; the relay copies to Port+1 and Port+2.
        int m_port = eDefaultPort;
    };

    // The UDP receiver "/udpr" or sender "/udps", or the TCP receiver "/tcpr": Port from
    // argument B, address from C.
    struct SUdpTool {
        // Whether the tool is to be started.
        bool m_present = false;
        // The port as read; the tool uses its low 16 bits.
        int m_port = eDefaultPort;
        // True for the IPv6 variant (m_ip6), false for the IPv4 variant (m_ip).
        bool m_ipv6 = true;
        // The IPv4 address (host order) of the IPv4 variant.
        uint32_t m_ip = 0;
        // The IPv6 address (network order) of the IPv6 variant; all zero when none was given.
        unsigned char m_ip6[16] = {};
        // "/udps" only: an Ip argument that is neither a dotted quad nor IPv6 text, to be looked
        // up as a host name when the sender is created; null otherwise.
        const char* m_host = nullptr;
    };

    // The options: arguments that begin with "--" (with their values), taken out of the command
    // line before the positional arguments A to E are read, so that they never move a position.
    struct SOptions {
        // "--half-close": once the input is sent, the TCP client ends its sending side and ends
        // itself when the peer closes.
        bool m_halfClose = false;
        // Whether any of "--count", "--interval" and "--size" is given: the senders ("/udps",
        // "/ms") then show a progress line instead of lines for each datagram ("/stamps" always
        // shows one).
        bool m_load = false;
        // "--count": the datagrams each sender sends.
        int32_t m_count = kDefaultCount;
        // "--interval", in microseconds: the time from one datagram to the next; 0 sends as
        // fast as the socket takes them.
        int64_t m_interval = kDefaultInterval;
        // "--size": the bytes of each datagram, which then carries its number, its send time and
        // zero padding; 0 for the text "Data #k" and its zero byte.
        int32_t m_size = 0;
        // "--rate", in bits per second: the senders send at that rate, their interval made from
        // the size of their datagrams; 0 for none (the interval holds).
        int64_t m_rate = 0;
        // "--time", in microseconds: the senders send for that long instead of a count of
        // datagrams; 0 for none.
        int64_t m_time = 0;
        // Whether "--count" was given (it and "--time" exclude each other).
        bool m_countGiven = false;
        // Whether "--interval" was given (it and "--rate" exclude each other).
        bool m_intervalGiven = false;
        // "--json": the file the summaries are also written to as one JSON document; null for
        // none.
        const char* m_json = nullptr;
    };

    // Most warnings kept; further ones are dropped.
    static const int kMaxWarnings = 24;

    // What a command line asks of the program before any tool is read.
    enum ECommand {
        eRunTools,      // the tools of the selection
        ePrintUsage,    // no argument, "--help" or "-h" anywhere, or "/?" as the first argument
        ePrintVersion,  // "--version" anywhere
    };

    // Tells from the arguments of the entry point whether the program prints its usage or its
    // version, or reads and runs the tool selection. "--help", "-h" and "--version" are never
    // positional arguments, so they count wherever they stand; "/?" only as the first argument.
    static ECommand CommandOf(int argc, const char* const* argv);

    // Reads the selection from the arguments of the entry point. argc must be at least 2. A
    // command line that cannot be run leaves its reason in m_Problem.
    static CRukToolSelection FromCommandLine(int argc, const char* const* argv);

    // Whether the command line can be run; when not, m_Problem says why.
    bool IsRunnable() const { return m_Problem.IsEmpty(); }

    // Reads a number the way the C runtime's "%d" conversion does: leading white space, an
    // optional sign, decimal digits, anything after them ignored. Returns false, leaving *value
    // unchanged, when there are no digits. A number beyond the range of int is clamped to
    // INT_MIN or INT_MAX. With end, *end receives where the digits stopped (the text itself
    // when there are none).
    static bool ReadDecimalInt(const char* text, int* value, const char** end = nullptr);

    // The TCP terminal client.
    STcpClient m_tcp;
    // "/mr".
    SMulticastRecv m_mr;
    // "/ms".
    SMulticastSend m_ms;
    // "/mp".
    SMulticastProxy m_mp;
    // "/udpr".
    SUdpTool m_udpr;
    // "/udps".
    SUdpTool m_udps;
    // "/tcpr": the TCP echo receiver, read as "/udpr" is (a dotted quad other than 0.0.0.0 makes
    // an IPv4 receiver bound to that address).
    SUdpTool m_tcpr;
    // "/stamps": the STAMP Session-Sender, Port from B (default 862), address from C, read as
    // "/udps" reads them.
    SUdpTool m_stamps;
    // "/stampr": the STAMP Session-Reflector, Port from B (default 862), address from C, read as
    // "/udpr" reads them.
    SUdpTool m_stampr;
    // The "--" options.
    SOptions m_options;
    // Why the command line cannot be run (an unknown option, an option without its value, a
    // first argument that selects nothing), as the line printed before the usage; empty when it
    // can be run.
    CRukString m_Problem;
    // Values not read as they were typed ("warning: port '70000' is read as 4464"), one line
    // each without its line end, in the order of the arguments; printed on standard error
    // before the tools start.
    CRukString m_Warnings[kMaxWarnings];
    int m_WarningCount = 0;
};

// Prints the six usage lines with the C runtime's formatted output to `to`; programName is
// argv[0].
void PrintUsage(const char* programName, FILE* to = stdout);

// Prints the tools and the options that the usage lines do not show, one line each, to `to`;
// programName is argv[0].
void PrintOptions(const char* programName, FILE* to = stdout);

// Prints "nettest " and the program's version, with a line end, with the C runtime's output.
void PrintVersion();
