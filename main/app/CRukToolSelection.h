// The tools that one command line asks for, with their addresses, ports and options, and the
// usage text that explains the command line.
#pragma once

#include "tools/CMyMulticastTools.h"
#include "tools/CMyMulticastUdpProxy.h"
#include "tools/CRukTavrel.h"
#include "tools/MyToolArguments.h"

#include "text/CRukString.h"

#include <cstdint>
#include <cstdio>

// What the command line `program A [B] [C] [D] [E]` selects, in the order in which the run creates
// the tools. Reading it has no side effects: nothing is opened, resolved or printed. Texts point
// into the argument vector, which outlives the selection. Built and read on the entry point's
// thread only.
class CRukToolSelection {
public:
    // Port and multicast values used when the command line gives none or an unreadable one.
    enum {
        eDefaultPort = eMyDefaultPort,
        eDefaultTtl = eMyDefaultTtl,
    };
    // 224.0.0.0, the multicast group used when none is given (host order).
    static const uint32_t kDefaultMcIp = kMyDefaultMcIp;
    // The limits of the options' values (SMyRunOptions).
    static const int32_t kDefaultCount = SMyRunOptions::kDefaultCount;
    static const int64_t kDefaultInterval = SMyRunOptions::kDefaultInterval;
    static const int32_t kMaxCount = SMyRunOptions::kMaxCount;
    static const int64_t kMaxIntervalMs = SMyRunOptions::kMaxIntervalMs;
    static const int32_t kMaxSizeIPv4 = SMyRunOptions::kMaxSizeIPv4;
    static const int32_t kMaxSizeIPv6 = SMyRunOptions::kMaxSizeIPv6;
    static const int64_t kMaxRate = SMyRunOptions::kMaxRate;

    // The TCP client's input name that reads standard input (the keyboard when it is a console)
    // instead of a file.
    static constexpr const char* kStandardInput = CRukTavrel::kStandardInput;
    // The TCP client's output name that writes the received bytes to standard output instead of
    // a file.
    static constexpr const char* kStandardOutput = CRukTavrel::kStandardOutput;
    // Whether the input name stands for standard input.
    static bool IsStandardInput(const char* input) { return CRukTavrel::IsStandardInput(input); }
    // Whether the output name stands for standard output.
    static bool IsStandardOutput(const char* output) { return CRukTavrel::IsStandardOutput(output); }

    // Each tool's arguments, as its own files define them.
    typedef SMyTcpClientArgs STcpClient;
    typedef SMyMulticastRecvArgs SMulticastRecv;
    typedef SMyMulticastSendArgs SMulticastSend;
    typedef SMyMulticastRelayArgs SMulticastProxy;
    typedef SMyEndpointArgs SUdpTool;
    // The "--" options.
    typedef SMyRunOptions SOptions;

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
    static bool ReadDecimalInt(const char* text, int* value, const char** end = nullptr)
    {
        return CMyArgumentReader::ReadDecimalInt(text, value, end);
    }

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
    // "/stampr": the STAMP Session-Reflector, read as "/udpr" is, on port 862 by default.
    SUdpTool m_stampr;
    // "/stamps": the STAMP Session-Sender, read as "/udps" is, to port 862 by default.
    SUdpTool m_stamps;
    // The "--" options.
    SOptions m_options;
    // Why the command line cannot be run (an unknown option, an option without its value, a
    // first argument that selects nothing), as the line printed before the usage; empty when it
    // can be run.
    CRukString m_Problem;
    // Why the tools cannot run a command line that is well formed (an address typed in a
    // shorthand), as the error line, printed without the usage; empty when they can.
    CRukString m_Refused;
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
