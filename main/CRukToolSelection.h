// The tools that one command line asks for, with their addresses, ports and options, and the
// usage text that explains the command line.
#pragma once

#include <cstdint>

// What the command line `program A [B] [C] [D] [E]` selects, in the order in which the run creates
// the tools. Reading it has no side effects: nothing is opened, resolved or printed. Texts point
// into the argument vector, which outlives the selection. Built and read on the entry point's
// thread only.
class CRukToolSelection {
public:
    // Port and multicast values used when the command line gives none or an unreadable one.
    enum {
        eDefaultPort = 6000,
        eDefaultTtl = 0,
    };
    // 224.0.0.0, the multicast group used when none is given (host order).
    static const uint32_t kDefaultMcIp = 0xE0000000u;

    // The TCP terminal client, selected by a first argument that does not start with '/'.
    struct STcpClient {
        // Whether the client is to be started.
        bool m_present = false;
        // The `Server[:Port]` text, argument A.
        const char* m_server = nullptr;
        // The input name, argument B; "stdin" reads the keyboard.
        const char* m_input = "stdin";
        // The output name, argument C; "stdout" shows the received bytes.
        const char* m_output = "stdout";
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

    // The UDP receiver "/udpr" or sender "/udps": Port from argument B, address from C.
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
    };

    // Whether the command line is answered with the usage text (exit code 4): it has no
    // argument at all. Every other command line is read with FromCommandLine.
    static bool IsUsageCall(int argc) { return argc < 2; }

    // Reads the selection from the arguments of the entry point. argc must be at least 2.
    static CRukToolSelection FromCommandLine(int argc, const char* const* argv);

    // Reads a number the way the C runtime's "%d" conversion does: leading white space, an
    // optional sign, decimal digits, anything after them ignored. Returns false, leaving *value
    // unchanged, when there are no digits. A number beyond the range of int is clamped to
    // INT_MIN or INT_MAX.
    static bool ReadDecimalInt(const char* text, int* value);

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
};

// Prints the six usage lines with the C runtime's formatted output; programName is argv[0].
void PrintUsage(const char* programName);
