// Conformance of datagram sockets and their network events: the same cases run against Winsock
// (under Wine) and against the POSIX backend. Loopback only, ports chosen by the system.
#include "LoopbackAddress.h"
#include "WaitCost.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Winsock started for the length of each test.
class UdpTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
        EXPECT_EQ(data.wVersion, 0x0202);
        m_event = plat::WSACreateEvent();
        ASSERT_NE(m_event, WSA_INVALID_EVENT);
    }
    void TearDown() override
    {
        for (SOCKET s : m_sockets)
            plat::closesocket(s);
        plat::WSACloseEvent(m_event);
        plat::WSACleanup();
    }

    int Family() const { return GetParam(); }

    // A loopback address of the test's family with a port (host order).
    sockaddr_storage Loopback(unsigned short port) const { return LoopbackAddress(Family(), port); }
    int AddressLength() const { return AddressLengthOf(Family()); }

    // A datagram socket closed at the end of the test.
    SOCKET NewSocket()
    {
        SOCKET s = plat::socket(Family(), SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, INVALID_SOCKET) << plat::WSAGetLastError();
        if (s != INVALID_SOCKET)
            m_sockets.push_back(s);
        return s;
    }
    void Close(SOCKET s)
    {
        for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
            if (*it == s) {
                m_sockets.erase(it);
                break;
            }
        EXPECT_EQ(plat::closesocket(s), 0);
    }

    // A socket bound to a system-chosen loopback port; the port (host order) in *port.
    SOCKET NewBound(unsigned short* port)
    {
        SOCKET s = NewSocket();
        sockaddr_storage address = Loopback(0);
        EXPECT_EQ(plat::bind(s, reinterpret_cast<sockaddr*>(&address), AddressLength()), 0) << plat::WSAGetLastError();
        *port = PortOf(s);
        EXPECT_NE(*port, 0);
        return s;
    }
    static unsigned short PortOf(SOCKET s)
    {
        sockaddr_storage address;
        int length = sizeof address;
        if (plat::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }

    void SendTo(SOCKET from, unsigned short port, const std::string& data)
    {
        sockaddr_storage to = Loopback(port);
        EXPECT_EQ(plat::sendto(from, data.data(), static_cast<int>(data.size()), 0, reinterpret_cast<sockaddr*>(&to),
                               AddressLength()),
                  static_cast<int>(data.size()))
            << plat::WSAGetLastError();
    }

    // Waits for the event, then enumerates the record (and resets the event).
    WSANETWORKEVENTS WaitAndEnum(SOCKET s, DWORD milliseconds = 2000)
    {
        WSANETWORKEVENTS record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(plat::WaitForSingleObject(m_event, milliseconds), WAIT_OBJECT_0);
        EXPECT_EQ(plat::WSAEnumNetworkEvents(s, m_event, &record), 0);
        return record;
    }
    bool Quiet(DWORD milliseconds = 200) { return plat::WaitForSingleObject(m_event, milliseconds) == WAIT_TIMEOUT; }

    // A payload of `size` bytes, the letters A to Z over and over, so that any cut shows.
    static std::string Letters(size_t size)
    {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('A' + i % 26);
        return text;
    }

    std::string Receive(SOCKET s, int size = 2048)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = plat::recvfrom(s, &buffer[0], size, 0, nullptr, nullptr);
        EXPECT_GE(n, 0) << plat::WSAGetLastError();
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    WSAEVENT m_event = WSA_INVALID_EVENT;
    std::vector<SOCKET> m_sockets;
};

INSTANTIATE_TEST_SUITE_P(Families, UdpTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == AF_INET ? "IPv4" : "IPv6");
                         });

TEST_P(UdpTest, DatagramArrivesWithItsSenderAddress)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_NE(portA, portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    const std::string payload("Data #1\0", 8);
    SendTo(b, portA, payload);
    WSANETWORKEVENTS record = WaitAndEnum(a);
    ASSERT_EQ(record.lNetworkEvents, FD_READ);
    EXPECT_EQ(record.iErrorCode[FD_READ_BIT], 0);

    char buffer[64];
    sockaddr_storage from;
    std::memset(&from, 0xAB, sizeof from);
    int fromLength = AddressLength();
    int n = plat::recvfrom(a, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::string(buffer, 8), payload);
    EXPECT_EQ(fromLength, AddressLength());
    EXPECT_EQ(from.ss_family, Family());
    sockaddr_storage expected = Loopback(portB);
    if (Family() == AF_INET) {
        auto* got = reinterpret_cast<sockaddr_in*>(&from);
        EXPECT_EQ(ntohs(got->sin_port), portB);
        EXPECT_EQ(got->sin_addr.s_addr, reinterpret_cast<sockaddr_in*>(&expected)->sin_addr.s_addr);
    } else {
        auto* got = reinterpret_cast<sockaddr_in6*>(&from);
        EXPECT_EQ(ntohs(got->sin6_port), portB);
        EXPECT_EQ(std::memcmp(&got->sin6_addr, &reinterpret_cast<sockaddr_in6*>(&expected)->sin6_addr, 16), 0);
    }
}

TEST_P(UdpTest, WriteAtSelectThenReadOnceUntilEachReceive)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ | FD_WRITE), 0);

    // A datagram socket can send at once.
    WSANETWORKEVENTS record = WaitAndEnum(a);
    EXPECT_EQ(record.lNetworkEvents, FD_WRITE);
    EXPECT_EQ(record.iErrorCode[FD_WRITE_BIT], 0);
    EXPECT_TRUE(Quiet(0)) << "the enumeration resets the event";

    // Two queued datagrams record FD_READ once.
    SendTo(b, portA, "first");
    SendTo(b, portA, "second");
    record = WaitAndEnum(a);
    EXPECT_EQ(record.lNetworkEvents, FD_READ);
    EXPECT_TRUE(Quiet()) << "FD_READ is not recorded again before a receive";

    // Each receive re-enables FD_READ and looks again at once.
    EXPECT_EQ(Receive(a), "first");
    record = WaitAndEnum(a);
    EXPECT_EQ(record.lNetworkEvents, FD_READ);
    EXPECT_EQ(Receive(a), "second");
    EXPECT_TRUE(Quiet()) << "nothing left to read, and FD_WRITE is not recorded again";

    // A failed receive also re-enables; the next datagram records FD_READ again.
    char buffer[16];
    EXPECT_EQ(plat::recv(a, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_TRUE(Quiet());
    SendTo(b, portA, "third");
    record = WaitAndEnum(a);
    EXPECT_EQ(record.lNetworkEvents, FD_READ);
    EXPECT_EQ(Receive(a), "third");
}

TEST_P(UdpTest, TooSmallBufferFailsWithMsgSizeAndConsumesTheDatagram)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    const std::string big = Letters(100);
    SendTo(b, portA, big);
    SendTo(b, portA, "next");
    WaitAndEnum(a);

    char small[10];
    sockaddr_storage from;
    int fromLength = sizeof from;
    EXPECT_EQ(plat::recvfrom(a, small, sizeof small, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(std::string(small, sizeof small), big.substr(0, sizeof small));
    // The truncated datagram is gone; the next one follows.
    EXPECT_EQ(Receive(a), "next");
}

TEST_P(UdpTest, RecvFromWithTtlGivesTheTtlTheSenderSetAndFailsAsRecvFrom)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::EnableReceiveTtl(a, Family()), 0) << plat::WSAGetLastError();
    // The sender's own TTL or hop limit, so that the figure cannot be a default by chance.
    const int ttl = 77;
    if (Family() == AF_INET)
        ASSERT_EQ(plat::setsockopt(b, IPPROTO_IP, IP_TTL, reinterpret_cast<const char*>(&ttl), sizeof ttl), 0);
    else
        ASSERT_EQ(plat::setsockopt(b, IPPROTO_IPV6, IPV6_UNICAST_HOPS, reinterpret_cast<const char*>(&ttl), sizeof ttl),
                  0);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, Letters(100));
    SendTo(b, portA, "next");
    WaitAndEnum(a);

    char small[10];
    sockaddr_storage from;
    int fromLength = sizeof from;
    int seen = 0;
    EXPECT_EQ(plat::RecvFromWithTtl(a, small, sizeof small, reinterpret_cast<sockaddr*>(&from), &fromLength, &seen),
              SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEMSGSIZE);
    char buffer[64];
    fromLength = sizeof from;
    EXPECT_EQ(plat::RecvFromWithTtl(a, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), &fromLength, &seen),
              4);
    EXPECT_EQ(std::string(buffer, 4), "next");
    EXPECT_EQ(seen, ttl);
    EXPECT_EQ(fromLength, AddressLength());
    EXPECT_EQ(from.ss_family, Family());
    EXPECT_EQ(plat::RecvFromWithTtl(a, buffer, sizeof buffer, nullptr, nullptr, &seen), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_P(UdpTest, SendToEachSendsEveryDatagramInOrderAndGivesEachFailureItsCode)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);  // non-blocking: a loss fails, never hangs
    sockaddr_storage to = Loopback(portA);
    // A datagram larger than any UDP payload fails alone; the ones around it still go.
    std::string tooLarge(70000, 'x');
    std::string texts[] = {"one", "", tooLarge, "four"};
    WSABUF batch[4];
    for (int i = 0; i < 4; ++i) {
        batch[i].buf = &texts[i][0];
        batch[i].len = static_cast<ULONG>(texts[i].size());
    }
    int codes[4] = {-1, -1, -1, -1};
    EXPECT_EQ(plat::SendToEach(b, batch, 4, reinterpret_cast<sockaddr*>(&to), AddressLength(), codes), 3);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(codes[2], WSAEMSGSIZE);
    EXPECT_EQ(codes[3], 0);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);
    EXPECT_EQ(Receive(a), "one");
    EXPECT_EQ(Receive(a), "");
    EXPECT_EQ(Receive(a), "four");

    // More datagrams than one call of the kernel takes arrive complete and in order.
    const int kMany = 150;
    std::vector<std::string> many(kMany);
    std::vector<WSABUF> buffers(kMany);
    for (int i = 0; i < kMany; ++i) {
        many[i] = "Data #" + std::to_string(i);
        buffers[i].buf = &many[i][0];
        buffers[i].len = static_cast<ULONG>(many[i].size());
    }
    std::vector<int> manyCodes(kMany, -1);
    EXPECT_EQ(
        plat::SendToEach(b, buffers.data(), kMany, reinterpret_cast<sockaddr*>(&to), AddressLength(), manyCodes.data()),
        kMany);
    EXPECT_EQ(std::count(manyCodes.begin(), manyCodes.end(), 0), kMany);
    for (int i = 0; i < kMany; ++i)
        ASSERT_EQ(Receive(a), many[i]);
}

TEST_P(UdpTest, PeekReenablesReadAndKeepsTheDatagram)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, "peeked");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);
    char buffer[32];
    ASSERT_EQ(plat::recv(a, buffer, sizeof buffer, MSG_PEEK), 6);
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ) << "a peek is a re-enabling receive";
    EXPECT_EQ(Receive(a), "peeked");
    EXPECT_TRUE(Quiet());
}

TEST_P(UdpTest, ReselectDoesNotRearmARecordedEventAndMaskZeroStopsRecording)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, "waiting");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);

    // A new selection clears the record; FD_READ waits for its receive, while FD_WRITE, never
    // recorded before, is recorded at once because the socket can send.
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    EXPECT_TRUE(Quiet());
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ | FD_WRITE), 0);
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_WRITE);
    char byte;
    ASSERT_EQ(plat::recv(a, &byte, 1, MSG_PEEK), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ) << "the failed peek re-enabled FD_READ";

    // Without a selection nothing is recorded, but the socket stays non-blocking.
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, 0), 0);
    plat::WSAResetEvent(m_event);
    EXPECT_EQ(Receive(a), "waiting");
    SendTo(b, portA, "unseen");
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(Receive(a), "unseen");
    char buffer[16];
    EXPECT_EQ(plat::recv(a, buffer, sizeof buffer, 0), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_P(UdpTest, SecondBindToTheSamePortFailsWithAddrInUse)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    SOCKET c = NewSocket();
    sockaddr_storage same = Loopback(portA);
    EXPECT_EQ(plat::bind(c, reinterpret_cast<sockaddr*>(&same), AddressLength()), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEADDRINUSE);
    // The first socket keeps working.
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, "still here");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);
    EXPECT_EQ(Receive(a), "still here");
}

TEST_P(UdpTest, ErrorCodesOfFailedCalls)
{
    plat::WSASetLastError(9999);
    EXPECT_EQ(plat::WSAGetLastError(), 9999) << "the library's own code passes through";

    unsigned short port;
    SOCKET a = NewBound(&port);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    char buffer[8];
    EXPECT_EQ(plat::recvfrom(a, buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);

    SOCKET closed = NewSocket();
    Close(closed);
    EXPECT_EQ(plat::closesocket(closed), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAENOTSOCK);
    WSANETWORKEVENTS record;
    EXPECT_EQ(plat::WSAEnumNetworkEvents(closed, nullptr, &record), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAENOTSOCK);
}

TEST_P(UdpTest, StartupIsCountedAndNameLookupForwards)
{
    // One start-up from SetUp; a second is matched by its own clean-up.
    WSADATA data;
    ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    EXPECT_EQ(plat::WSACleanup(), 0);

    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = Family();
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    ASSERT_EQ(plat::getaddrinfo(Family() == AF_INET ? "127.0.0.1" : "::1", "6000", &hints, &found), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ai_family, Family());
    sockaddr_storage expected = Loopback(6000);
    ASSERT_EQ(static_cast<int>(found->ai_addrlen), AddressLength());
    EXPECT_EQ(std::memcmp(found->ai_addr, &expected, static_cast<size_t>(AddressLength())), 0);
    plat::freeaddrinfo(found);
    found = nullptr;
    EXPECT_EQ(plat::getaddrinfo("not an address", "6000", &hints, &found), WSAHOST_NOT_FOUND);
    EXPECT_EQ(found, nullptr);

    // After the last clean-up Winsock refuses work until it is started again.
    ASSERT_EQ(plat::WSACleanup(), 0);
    EXPECT_EQ(plat::socket(Family(), SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    EXPECT_EQ(plat::WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(plat::WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSANOTINITIALISED);
    ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);  // for TearDown
}

// Starts a thread running a callable.
template <typename F>
HANDLE StartThread(F* function)
{
    unsigned id = 0;
    uintptr_t h = plat::_beginthreadex(
        nullptr, 0, [](void* p) -> unsigned PLAT_STDCALL { return (*static_cast<F*>(p))(); }, function, 0, &id);
    return reinterpret_cast<HANDLE>(h);
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

using UdpEventsConcurrency = UdpTest;
INSTANTIATE_TEST_SUITE_P(Families, UdpEventsConcurrency, ::testing::Values(AF_INET, AF_INET6),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == AF_INET ? "IPv4" : "IPv6");
                         });

TEST_P(UdpEventsConcurrency, WaitOnUnreadDatagramUsesNoProcessorTime)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, "left unread");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);

    // The datagram stays queued and FD_READ is recorded: a wait must sleep, not poll for it.
    WSAEVENT event = m_event;
    waitcost::CMeasuredWait wait([&] { return plat::WaitForSingleObject(event, 1000); }, true);
    ASSERT_TRUE(wait.Started());
    ASSERT_TRUE(wait.Join(10000));
    EXPECT_EQ(wait.m_Result.load(), WAIT_TIMEOUT);
    EXPECT_GE(wait.m_WaitedMs.load(), 900);
    EXPECT_TRUE(wait.SleptComparedWithSpinning()) << "a wait that polls a recorded condition spins";
    EXPECT_EQ(Receive(a), "left unread");
}

// While another thread already waits on the event, a receive re-enables FD_READ: a datagram
// still queued behind the one received, or one that arrives later, must end that wait.
TEST_P(UdpEventsConcurrency, ReceiveOnAnotherThreadRearmsAWaitInProgress)
{
    struct Row {
        const char* what;
        bool secondQueuedBeforeReceive;
    };
    const Row rows[] = {
        {"the second datagram arrives after the receive", false},
        {"the second datagram is already queued behind the first", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        unsigned short portA, portB;
        SOCKET a = NewBound(&portA);
        SOCKET b = NewBound(&portB);
        ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
        SendTo(b, portA, "one");
        if (row.secondQueuedBeforeReceive)
            SendTo(b, portA, "two");
        EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);

        std::atomic<DWORD> result{WAIT_FAILED};
        WSAEVENT event = m_event;
        auto waiter = [&]() -> unsigned {
            result = plat::WaitForSingleObject(event, 8000);
            return 0;
        };
        HANDLE thread = StartThread(&waiter);
        ASSERT_NE(thread, nullptr);
        plat::Sleep(200);
        int64_t rearmed = NowMs();
        EXPECT_EQ(Receive(a), "one");
        if (!row.secondQueuedBeforeReceive) {
            plat::Sleep(200);
            rearmed = NowMs();
            SendTo(b, portA, "two");
        }
        ASSERT_EQ(plat::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        plat::CloseHandle(thread);
        EXPECT_EQ(result.load(), WAIT_OBJECT_0);
        EXPECT_LT(NowMs() - rearmed, 5000);
        WSANETWORKEVENTS record;
        ASSERT_EQ(plat::WSAEnumNetworkEvents(a, m_event, &record), 0);
        EXPECT_EQ(record.lNetworkEvents, FD_READ);
        EXPECT_EQ(Receive(a), "two");
        Close(a);
        Close(b);
    }
}

// Slots for RecvFromEach of `size` bytes each, with a source record each.
struct ReceiveBatch {
    ReceiveBatch(int count, int size) : rooms(count, std::string(static_cast<size_t>(size), '\0')), sources(count)
    {
        for (int i = 0; i < count; ++i) {
            std::memset(&sources[i], 0xAB, sizeof sources[i]);
            slots.push_back(plat::DatagramSlot{&rooms[i][0], size, reinterpret_cast<sockaddr*>(&sources[i]),
                                               static_cast<int>(sizeof sources[i]), -1, -1});
        }
    }
    std::string Text(int i) const { return rooms[i].substr(0, static_cast<size_t>(slots[i].length)); }
    unsigned short Port(int i) const
    {
        const sockaddr_storage& from = sources[i];
        return ntohs(from.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&from)->sin_port
                                               : reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port);
    }

    std::vector<std::string> rooms;
    std::vector<sockaddr_storage> sources;
    std::vector<plat::DatagramSlot> slots;
};

TEST_P(UdpTest, RecvFromEachTakesTheWaitingDatagramsInOrderWithTheirSourcesAndLengths)
{
    unsigned short portA, portB, portC;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    SOCKET c = NewBound(&portC);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    SendTo(b, portA, "one");
    SendTo(c, portA, std::string("two\0!", 5));
    SendTo(b, portA, "");
    SendTo(c, portA, "four");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);

    // Fewer slots than datagrams: the batch stops there and the rest wait for the next call.
    ReceiveBatch first(3, 64);
    ASSERT_EQ(plat::RecvFromEach(a, first.slots.data(), 3), 3) << plat::WSAGetLastError();
    const std::string texts[] = {"one", std::string("two\0!", 5), "", "four"};
    const unsigned short ports[] = {portB, portC, portB, portC};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.slots[i].code, 0) << i;
        EXPECT_EQ(first.Text(i), texts[i]) << i;
        EXPECT_EQ(first.slots[i].fromLength, AddressLength()) << i;
        EXPECT_EQ(first.sources[i].ss_family, Family()) << i;
        EXPECT_EQ(first.Port(i), ports[i]) << i;
    }
    ReceiveBatch rest(8, 64);
    ASSERT_EQ(plat::RecvFromEach(a, rest.slots.data(), 8), 1) << plat::WSAGetLastError();
    EXPECT_EQ(rest.slots[0].code, 0);
    EXPECT_EQ(rest.Text(0), "four");
    EXPECT_EQ(rest.Port(0), portC);

    // An empty queue would block; the receive has enabled FD_READ again for the next datagram.
    EXPECT_EQ(plat::RecvFromEach(a, rest.slots.data(), 8), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
    SendTo(b, portA, "five");
    EXPECT_EQ(WaitAndEnum(a).lNetworkEvents, FD_READ);
    ASSERT_EQ(plat::RecvFromEach(a, rest.slots.data(), 8), 1) << plat::WSAGetLastError();
    EXPECT_EQ(rest.Text(0), "five");
}

TEST_P(UdpTest, RecvFromEachReportsADatagramTooLongAndGoesOnWithTheOthers)
{
    unsigned short portA, portB;
    SOCKET a = NewBound(&portA);
    SOCKET b = NewBound(&portB);
    ASSERT_EQ(plat::WSAEventSelect(a, m_event, FD_READ), 0);
    const std::string big = Letters(100);
    const std::string exact(10, 'e');
    SendTo(b, portA, "short");
    SendTo(b, portA, big);
    SendTo(b, portA, exact);
    SendTo(b, portA, "after");
    WaitAndEnum(a);

    ReceiveBatch batch(8, 10);
    ASSERT_EQ(plat::RecvFromEach(a, batch.slots.data(), 8), 4) << plat::WSAGetLastError();
    const int codes[] = {0, WSAEMSGSIZE, 0, 0};
    const std::string texts[] = {"short", big.substr(0, 10), exact, "after"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(batch.slots[i].code, codes[i]) << i;
        EXPECT_EQ(batch.Text(i), texts[i]) << i;
        EXPECT_EQ(batch.Port(i), portB) << i;
    }
    EXPECT_EQ(plat::RecvFromEach(a, batch.slots.data(), 8), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
}

}  // namespace
