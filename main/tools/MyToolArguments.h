// What the tools read from the command line: the defaults and limits of their values, the
// options, the endpoint arguments of the UDP and TCP tools, and the reader that every tool's
// own reading function uses for positional arguments B to E. Built and read on the entry
// point's thread only.
#pragma once

#include "tools/MyToolPeriods.h"

#include "report/MyThresholds.h"

#include "text/CRukString.h"

#include <cstdint>

// Port and multicast values used when the command line gives none or an unreadable one.
enum {
    eMyDefaultPort = 6000,
    eMyDefaultTtl = 0,
};
// 224.0.0.0, the multicast group used when none is given (host order).
const uint32_t kMyDefaultMcIp = 0xE0000000u;

// The options: arguments that begin with "--" (with their values), taken out of the command line
// before the positional arguments A to E are read, so that they never move a position.
struct SMyRunOptions {
    // The senders' load without options: 20 datagrams, half a second apart.
    static const int32_t kDefaultCount = 20;
    static const int64_t kDefaultInterval = kHalfSecond;
    // The most datagrams a sender sends: the UDP sender keeps a record of each (about 16 bytes
    // with its round-trip time), so that its memory stays bounded.
    static const int32_t kMaxCount = 10000000;
    // The longest interval, in milliseconds: the program runs 24 hours at most.
    static const int64_t kMaxIntervalMs = 86400000;
    // The largest datagram payload over IPv4 (65,535 less the IPv4 and UDP headers) and over
    // IPv6 (65,535 less the UDP header).
    static const int32_t kMaxSizeIPv4 = 65507;
    static const int32_t kMaxSizeIPv6 = 65527;
    // The highest rate, in bits per second: 1 Tbit/s.
    static const int64_t kMaxRate = 1000000000000;
    // The UDP sender's source port without "--source-port".
    static const int32_t kDefaultSourcePort = 4000;

    // "--half-close": once the input is sent, the TCP client ends its sending side and ends
    // itself when the peer closes.
    bool m_halfClose = false;
    // "--recv-only": the TCP client sends nothing (it reads no input and no keys) and ends when
    // the peer closes.
    bool m_recvOnly = false;
    // "--discard": the TCP receiver counts what arrives and sends nothing back.
    bool m_discard = false;
    // "--echo-all": the UDP receiver answers each datagram with the whole datagram instead of
    // its text up to the first zero byte.
    bool m_echoAll = false;
    // "--source-port": the port the UDP sender binds; 0 lets the system choose.
    int32_t m_sourcePort = kDefaultSourcePort;
    // Whether any of "--count", "--interval", "--size", "--rate" and "--time" is given: the
    // senders ("/udps", "/ms") then show a progress line instead of lines for each datagram
    // ("/stamps" always shows one).
    bool m_load = false;
    // "--count": the datagrams each sender sends.
    int32_t m_count = kDefaultCount;
    // "--interval", in microseconds: the time from one datagram to the next; 0 sends as fast as
    // the socket takes them.
    int64_t m_interval = kDefaultInterval;
    // "--size": the bytes of each datagram, which then carries its number, its send time and
    // zero padding; 0 for the text "Data #k" and its zero byte.
    int32_t m_size = 0;
    // "--rate", in bits per second: the senders send at that rate, their interval made from the
    // size of their datagrams; 0 for none (the interval holds).
    int64_t m_rate = 0;
    // "--time", in microseconds: the senders send for that long instead of a count of datagrams;
    // 0 for none.
    int64_t m_time = 0;
    // Whether "--count" was given (it and "--time" exclude each other).
    bool m_countGiven = false;
    // Whether "--interval" was given (it and "--rate" exclude each other).
    bool m_intervalGiven = false;
    // "--json": the file the summaries are also written to as one JSON document; null for none.
    const char* m_json = nullptr;
    // "--max-loss", "--max-rtt" and "--max-jitter": the limits the run's figures are checked
    // against once it has ended.
    SMyThresholds m_thresholds;
};

// The UDP receiver "/udpr" or sender "/udps", or the TCP receiver "/tcpr": Port from argument
// B, address from C.
struct SMyEndpointArgs {
    // Whether the tool is to be started.
    bool m_present = false;
    // The port as read; the tool uses its low 16 bits.
    int m_port = eMyDefaultPort;
    // True for the IPv6 variant (m_ip6), false for the IPv4 variant (m_ip).
    bool m_ipv6 = true;
    // The IPv4 address (host order) of the IPv4 variant.
    uint32_t m_ip = 0;
    // The IPv6 address (network order) of the IPv6 variant; all zero when none was given.
    unsigned char m_ip6[16] = {};
    // "/udps" only: an Ip argument that is neither a dotted quad nor IPv6 text, to be looked up
    // as a host name when the sender is created; null otherwise.
    const char* m_host = nullptr;
};

// Reads the positional arguments of one command line for the tools, noting every value that is
// not read as it was typed. The command line reader of the program implements where the
// arguments and the warnings are kept.
class CMyArgumentReader {
public:
    virtual ~CMyArgumentReader() = default;

    // Positional argument A (0), B (1), ...; null when the command line is shorter.
    virtual const char* Positional(int index) const = 0;
    // Adds a warning line (without its line end), once.
    virtual void Warn(const CRukString& text) = 0;
    // The command line cannot run: text (without its line end) says why; the first reason
    // given is the one shown.
    virtual void Refuse(const CRukString& text) = 0;
    // Refuses an argument the tools cannot take although the command line is well formed (an
    // address typed in a shorthand): text (without its line end) is the error, the tools do not
    // start and the exit code is 1; the first one counts.
    virtual void RefuseAddress(const CRukString& text) = 0;

    // Reads a number the way the C runtime's "%d" conversion does: leading white space, an
    // optional sign, decimal digits, anything after them ignored. Returns false, leaving *value
    // unchanged, when there are no digits. A number beyond the range of int is clamped to
    // INT_MIN or INT_MAX. With end, *end receives where the digits stopped (the text itself
    // when there are none).
    static bool ReadDecimalInt(const char* text, int* value, const char** end = nullptr);
    // A port number as the tools use it: its low 16 bits.
    static int PortInUse(int port) { return port & 0xFFFF; }

    // Each reads text (null: the argument is missing, the value stays) into the value, warning
    // when it is not read as it was typed. An address given in a shorthand of digits and dots
    // that is not a dotted quad ("127.1", "10.20.30", "2130706433", "0"), which a resolver
    // would read as another address, is refused.
    void ReadPort(const char* text, int* port);
    // A port datagrams or a connection go to: a number from 1 to 65,535 and nothing else, or the
    // command line cannot be run.
    void ReadDestinationPort(const char* text, int* port);
    void ReadTtl(const char* text, int* ttl);
    void ReadIPv4(const char* text, uint32_t* address);
    // The Ip argument of "/udpr", "/udps" and "/tcpr" chooses the variant: a dotted quad other
    // than 0.0.0.0 the IPv4 one, IPv6 text the IPv6 one with that address, 0.0.0.0 or nothing
    // the IPv6 one with ::. Any other text is a host name for a sender; a receiver takes ::
    // instead.
    void ReadEndpointAddress(const char* text, SMyEndpointArgs* tool, bool sender);
    // Refuses text as an IPv4 shorthand.
    void RefuseShorthand(const char* text);
    // Reads an endpoint tool: Port from B, Ip from C.
    void ReadEndpointTool(SMyEndpointArgs* tool, bool sender);
    // Reads a multicast tool: IfIp from B, McIp from C, Port from D (a destination port for a
    // sender).
    template <class Tool>
    void ReadMulticastTool(Tool* tool, bool sender = false)
    {
        tool->m_present = true;
        ReadIPv4(Positional(1), &tool->m_ifIp);
        ReadIPv4(Positional(2), &tool->m_mcIp);
        if (sender)
            ReadDestinationPort(Positional(3), &tool->m_port);
        else
            ReadPort(Positional(3), &tool->m_port);
    }
};
