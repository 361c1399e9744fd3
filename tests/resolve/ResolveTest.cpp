// ResolveHostPort, CRuk_gethostbyname2 and CRuk_gethostbynameMapped: literal IPv6 addresses with
// and without ports, host names asked of the system resolver for IPv6 first and then for IPv4
// (given as IPv4-mapped addresses), and the error when there is no answer at all. Runs in a
// private network namespace, so that a name the hosts file lacks never becomes a query to a name
// server beyond this machine.
#include "socket2/SocketHelpers.h"

#include "socket2/CRukTcpSocket.h"
#include "socket2/RukResolve.h"
#include "text/RukAddressText.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace sktest;

namespace {

class Resolve : public SocketTest {};

// A 16-byte address in the library's IPv6 form.
typedef std::array<uint8_t, 16> Address16;

// Every address of a family that the system resolver gives for host, asked directly, in their
// 16-byte form (IPv4 as ::ffff:a.b.c.d), in the resolver's order.
std::vector<Address16> AddressesOf(const char* host, int family)
{
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    std::vector<Address16> found;
    if (plat::getaddrinfo(host, "80", &hints, &results) != 0)
        return found;
    for (addrinfo* p = results; p != nullptr; p = p->ai_next) {
        if (p->ai_family != family)
            continue;
        Address16 address = {};
        if (family == AF_INET6) {
            memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
        } else {
            address[10] = address[11] = 0xFF;
            memcpy(address.data() + 12, &reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr, 4);
        }
        found.push_back(address);
    }
    plat::freeaddrinfo(results);
    return found;
}

// The first address of a family that the system resolver gives for host; false when none.
bool FirstAddressOf(const char* host, int family, uint8_t* address)
{
    const std::vector<Address16> found = AddressesOf(host, family);
    if (found.empty())
        return false;
    memcpy(address, found[0].data(), 16);
    return true;
}

// A name that no hosts file has; in the private namespace no name server can be asked either.
const char kNoSuchHost[] = "no-such-host.invalid";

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

TEST_F(Resolve, HostNamesGiveTheFirstIpv6AddressElseTheFirstIpv4AddressMapped)
{
    // What the resolver answers for localhost depends on the machine (it may have no IPv6
    // address); ResolveHostPort must agree with the resolver either way. An IPv4 literal is a
    // host name here, without an IPv6 address.
    uint8_t localhost[16];
    const bool localhostResolves =
        FirstAddressOf("localhost", AF_INET6, localhost) || FirstAddressOf("localhost", AF_INET, localhost);
    ASSERT_TRUE(localhostResolves);
    const uint8_t testNet[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
    struct Case {
        const char* text;
        uint16_t port;
        const uint8_t* expected;
    };
    const Case cases[] = {
        {"localhost", 80, localhost},
        {"localhost:abc", 0, localhost},
        {"192.0.2.1:8080", 8080, testNet},
        {"192.0.2.1", 80, testNet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t address[16];
        uint16_t port = 80;
        try {
            ResolveHostPort(nullptr, c.text, address, &port);
            EXPECT_EQ(Text6(c.expected), Text6(address));
        } catch (XTOOSockDnsErr& error) {
            ADD_FAILURE() << error.GetText();
        }
        EXPECT_EQ(c.port, port);
    }
}

TEST_F(Resolve, AConnectByNameListsEveryIpv6AddressThenEveryIpv4AddressEachOnce)
{
    std::vector<std::string> expected;
    for (int family : {AF_INET6, AF_INET})
        for (const Address16& address : AddressesOf("localhost", family))
            if (std::find(expected.begin(), expected.end(), Text6(address.data())) == expected.end())
                expected.push_back(Text6(address.data()));
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char* text;
        uint16_t port;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"localhost:7", 7, expected},
        {"[::1]:2323", 2323, {"::1"}},
        {"192.0.2.1", 80, {"::ffff:c000:201"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SRukAddressList list;
        uint16_t port = 80;
        ResolveHostPortAll(nullptr, c.text, &list, &port);
        std::vector<std::string> got;
        for (int i = 0; i < list.m_Count; ++i)
            got.push_back(Text6(list.m_Address[i]));
        EXPECT_EQ(c.addresses, got);
        EXPECT_EQ(c.port, port);
    }
    SRukAddressList none;
    uint16_t port = 80;
    EXPECT_THROW(ResolveHostPortAll(nullptr, kNoSuchHost, &none, &port), XTOOSockDnsErr);
    EXPECT_EQ(0, none.m_Count);
}

TEST_F(Resolve, AHostWithoutAnyAddressGivesTheIpv6LookupsErrorWithTheSocketsDescription)
{
    // The code the IPv6 look-up alone leaves behind.
    CRukString work;
    plat::WSASetLastError(0);
    ASSERT_EQ(nullptr, CRuk_gethostbyname2(kNoSuchHost, work));
    const int ipv6Code = plat::WSAGetLastError();
    ASSERT_NE(0, ipv6Code);

    CNamedTcp* socket = new CNamedTcp(m_Registry.get());
    const std::string where = std::string("ipv6 CRuk_gethostbyname2(\"") + kNoSuchHost + "\")";
    const std::string texts[] = {std::string(kNoSuchHost) + ":23", kNoSuchHost};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        uint8_t address[16];
        uint16_t port = 80;
        try {
            ResolveHostPort(socket, text.c_str(), address, &port);
            ADD_FAILURE() << "resolved to " << Text6(address);
        } catch (XTOOSockDnsErr& error) {
            EXPECT_EQ(ipv6Code, error.GetCode());
            EXPECT_EQ(XTOOSockErr(where.c_str(), nullptr, "peer-x", ipv6Code).GetText(), std::string(error.GetText()));
            EXPECT_EQ(nullptr, error.GetSocket());
        }
        EXPECT_EQ(text.find(':') != std::string::npos ? 23 : 80, port);
    }
    delete socket;
}

TEST_F(Resolve, ConnectToAHostWithoutAnyAddressThrowsTheDnsErrorAndStartsNothing)
{
    CNamedTcp* socket = new CNamedTcp(m_Registry.get());
    m_Registry->AddSocket(socket);
    const std::string text = std::string(kNoSuchHost) + ":80";
    EXPECT_THROW(socket->Connect(text.c_str()), XTOOSockDnsErr);
    EXPECT_TRUE(socket->GetFdMode() & eConnect);
    // No connection is in progress: nothing is reported, the socket stays as it was.
    PumpFor(100);
    EXPECT_EQ(1, m_Registry->GetSocketCount());
    EXPECT_TRUE(socket->GetFdMode() & eConnect);
}

TEST_F(Resolve, LookUpsKeepANullTerminatedListInsideTheWorkBuffer)
{
    // CRuk_gethostbyname2 asks for IPv6 addresses, CRuk_gethostbynameMapped for IPv4 addresses,
    // given in their mapped form.
    typedef uint8_t** (*LookUp)(const char*, CRukString&);
    struct Case {
        const char* what;
        LookUp lookUp;
        const char* answered;
        const char* address;
        const char* unanswered;
    };
    const Case cases[] = {
        {"IPv6", CRuk_gethostbyname2, "::1", "::1", "192.0.2.1"},
        {"IPv4 mapped", CRuk_gethostbynameMapped, "192.0.2.1", "::ffff:c000:201", "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRukString work("left over");
        uint8_t** list = c.lookUp(c.answered, work);
        ASSERT_NE(nullptr, list);
        ASSERT_NE(nullptr, list[0]);
        EXPECT_EQ(c.address, Text6(list[0]));
        EXPECT_EQ(nullptr, list[1]);
        const char* begin = work.Text();
        const char* end = begin + work.Length();
        EXPECT_TRUE((const char*)list >= begin && (const char*)(list + 2) <= end);
        EXPECT_TRUE((const char*)list[0] >= begin && (const char*)list[0] + 16 <= end);

        // No answer: null, and the previous contents are gone.
        EXPECT_EQ(nullptr, c.lookUp(c.unanswered, work));
        EXPECT_EQ(0, work.Length());
    }
}
