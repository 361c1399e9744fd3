// ResolveHostPort and CRuk_gethostbyname2: literal IPv6 addresses with and without ports, host
// names asked of the system resolver for IPv6 only, and the error when there is no IPv6 answer.
// Runs in a private network namespace, so that a name the hosts file lacks never becomes a query
// to a name server beyond this machine.
#include "socket2/udp_tcp_helpers.h"

#include "socket2/CRukTcpSocket.h"
#include "socket2/RukAddressText.h"
#include "socket2/RukResolve.h"

#include <string>

using namespace sktest;

namespace {

class Resolve : public SocketTest {};

// The first IPv6 address the system resolver gives for host, asked directly; false when none.
bool FirstIpv6Of(const char* host, uint8_t* address)
{
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (plat::getaddrinfo(host, "80", &hints, &results) != 0)
        return false;
    bool found = false;
    for (addrinfo* p = results; p != nullptr && !found; p = p->ai_next) {
        if (p->ai_family == AF_INET6) {
            memcpy(address, &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
            found = true;
        }
    }
    plat::freeaddrinfo(results);
    return found;
}

std::string Text6(const uint8_t* address)
{
    char text[48];
    return FormatIPv6(text, address);
}

// A TCP socket with a description, for the error's name.
class CNamedTcp : public CRukTcpSocket {
public:
    explicit CNamedTcp(CRukFdSockets* registry) : CRukTcpSocket(registry) {}
    const char* GetDescription() override { return "peer-x"; }
};

}  // namespace

TEST_F(Resolve, LiteralIpv6AddressesNeedNoResolver)
{
    struct Case {
        const char* text;
        const char* address;
        uint16_t port;
    };
    const Case cases[] = {
        {"[::1]:2323", "::1", 2323},
        {"[::1]", "::1", 77},
        {"::1", "::1", 77},
        {"[fe80::1]:23", "fe80::1", 23},
        // No port can follow an unbracketed address whose last group could be read.
        {"fe80::1:23", "fe80::1:23", 77},
        {"[::1]:abc", "::1", 0},
        {"[::ffff:1.2.3.4]:9", "::ffff:102:304", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t address[16];
        memset(address, 0xAA, sizeof(address));
        uint16_t port = 77;
        ResolveHostPort(nullptr, c.text, address, &port);
        EXPECT_EQ(c.address, Text6(address));
        EXPECT_EQ(c.port, port);
    }
}

TEST_F(Resolve, HostNamesGiveTheResolversFirstIpv6AddressOrTheDnsError)
{
    // What the resolver answers for localhost depends on the machine (it may have no IPv6
    // address); ResolveHostPort must agree with the resolver either way. An IPv4 literal is a
    // host name here, and the resolver never gives an IPv6 address for it.
    uint8_t localhost[16];
    const bool localhostHasIpv6 = FirstIpv6Of("localhost", localhost);
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        bool resolvable;
        const uint8_t* expected;
    };
    const Case cases[] = {
        {"localhost", "localhost", 80, localhostHasIpv6, localhost},
        {"localhost:abc", "localhost", 0, localhostHasIpv6, localhost},
        {"192.0.2.1:80", "192.0.2.1", 80, false, nullptr},
        {"192.0.2.1", "192.0.2.1", 80, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t address[16];
        uint16_t port = 80;
        try {
            ResolveHostPort(nullptr, c.text, address, &port);
            ASSERT_TRUE(c.resolvable) << "resolved to " << Text6(address);
            EXPECT_EQ(Text6(c.expected), Text6(address));
        } catch (XTOOSockDnsErr& error) {
            ASSERT_FALSE(c.resolvable) << error.GetText();
            std::string where = std::string("ipv6 CRuk_gethostbyname2(\"") + c.host + "\")";
            EXPECT_EQ(SockErrText(where.c_str(), error.GetCode()), error.GetText());
            EXPECT_EQ(0u, std::string(error.GetText()).find(where + " "));
            EXPECT_EQ(nullptr, error.GetSocket());
        }
        EXPECT_EQ(c.port, port);
    }
}

TEST_F(Resolve, Ipv4LiteralHasNoIpv6AnswerAndTheErrorCarriesTheSocketsDescription)
{
    CNamedTcp* socket = new CNamedTcp(m_Registry.get());
    uint8_t address[16];
    uint16_t port = 1;
    try {
        ResolveHostPort(socket, "192.0.2.1:80", address, &port);
        FAIL() << "192.0.2.1 resolved to " << Text6(address);
    } catch (XTOOSockDnsErr& error) {
        const char* where = "ipv6 CRuk_gethostbyname2(\"192.0.2.1\")";
        EXPECT_EQ(XTOOSockErr(where, nullptr, "peer-x", error.GetCode()).GetText(), std::string(error.GetText()));
        EXPECT_EQ(0u, std::string(error.GetText()).find("peer-x:ipv6 CRuk_gethostbyname2(\"192.0.2.1\") "));
        EXPECT_NE(0, error.GetCode());
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_EQ(80, port);
    delete socket;
}

TEST_F(Resolve, GetHostByName2KeepsANullTerminatedListInsideTheWorkBuffer)
{
    CRukString work("left over");
    uint8_t** list = CRuk_gethostbyname2("::1", work);
    ASSERT_NE(nullptr, list);
    ASSERT_NE(nullptr, list[0]);
    EXPECT_EQ("::1", Text6(list[0]));
    EXPECT_EQ(nullptr, list[1]);
    const char* begin = work.Text();
    const char* end = begin + work.Length();
    EXPECT_TRUE((const char*)list >= begin && (const char*)(list + 2) <= end);
    EXPECT_TRUE((const char*)list[0] >= begin && (const char*)list[0] + 16 <= end);

    // No answer: null, and the previous contents are gone.
    EXPECT_EQ(nullptr, CRuk_gethostbyname2("192.0.2.1", work));
    EXPECT_EQ(0, work.Length());
}
