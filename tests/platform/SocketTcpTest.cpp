// Conformance of stream sockets and their network events: the same cases run against Winsock
// (under Wine) and against the POSIX backend. Loopback only, ports chosen by the system.
#include "LoopbackAddress.h"
#include "WaitCost.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The network events seen on one socket over several enumerations.
struct Seen {
    long events = 0;
    int errors[FD_MAX_EVENTS] = {};
    // The record of each enumeration, in order.
    std::vector<long> records;

    void Add(const WSANETWORKEVENTS& record)
    {
        records.push_back(record.lNetworkEvents);
        events |= record.lNetworkEvents;
        for (int i = 0; i < FD_MAX_EVENTS; ++i)
            if (record.lNetworkEvents & (1L << i))
                errors[i] = record.iErrorCode[i];
    }
    // The index of the first enumeration that held the event, or -1.
    int FirstWith(long event) const
    {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i] & event)
                return static_cast<int>(i);
        return -1;
    }
};

// Winsock started for the length of each test; the sockets and events are closed at the end.
class TcpTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
    }
    void TearDown() override
    {
        for (SOCKET s : m_sockets)
            plat::closesocket(s);
        for (WSAEVENT e : m_events)
            plat::WSACloseEvent(e);
        plat::WSACleanup();
    }

    int Family() const { return GetParam(); }
    int AddressLength() const { return AddressLengthOf(Family()); }

    sockaddr_storage Loopback(unsigned short port) const { return LoopbackAddress(Family(), port); }

    WSAEVENT NewEvent()
    {
        WSAEVENT e = plat::WSACreateEvent();
        EXPECT_NE(e, WSA_INVALID_EVENT);
        m_events.push_back(e);
        return e;
    }
    SOCKET Track(SOCKET s)
    {
        if (s != INVALID_SOCKET)
            m_sockets.push_back(s);
        return s;
    }
    SOCKET NewSocket()
    {
        SOCKET s = plat::socket(Family(), SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET) << plat::WSAGetLastError();
        return Track(s);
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
    // A socket bound to a system-chosen loopback port; listening when listen is true.
    SOCKET NewBound(bool listening, unsigned short* port)
    {
        SOCKET s = NewSocket();
        sockaddr_storage address = Loopback(0);
        EXPECT_EQ(plat::bind(s, reinterpret_cast<sockaddr*>(&address), AddressLength()), 0) << plat::WSAGetLastError();
        if (listening) {
            EXPECT_EQ(plat::listen(s, 8), 0) << plat::WSAGetLastError();
        }
        *port = PortOf(s);
        EXPECT_NE(*port, 0);
        return s;
    }
    // Starts a non-blocking connect of a selected socket; Winsock reports it in progress.
    void StartConnect(SOCKET s, unsigned short port)
    {
        sockaddr_storage to = Loopback(port);
        EXPECT_EQ(plat::connect(s, reinterpret_cast<sockaddr*>(&to), AddressLength()), SOCKET_ERROR);
        EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
    }

    // Enumerates the socket's events until all of wanted have been seen or time is up.
    static Seen Collect(SOCKET s, WSAEVENT event, long wanted, DWORD milliseconds = 2000)
    {
        Seen seen;
        int64_t deadline = NowMs() + milliseconds;
        while ((seen.events & wanted) != wanted) {
            int64_t left = deadline - NowMs();
            if (left < 0 || plat::WaitForSingleObject(event, static_cast<DWORD>(left)) != WAIT_OBJECT_0)
                break;
            WSANETWORKEVENTS record;
            std::memset(&record, 0, sizeof record);
            EXPECT_EQ(plat::WSAEnumNetworkEvents(s, event, &record), 0);
            seen.Add(record);
        }
        return seen;
    }
    static bool Quiet(WSAEVENT event, DWORD milliseconds = 200)
    {
        return plat::WaitForSingleObject(event, milliseconds) == WAIT_TIMEOUT;
    }

    // A connected pair: client (connected while selected for FD_CONNECT only, then selected
    // into clientEvent with clientMask) and the accepted server side (a plain blocking socket).
    void Connect(WSAEVENT clientEvent, long clientMask, SOCKET* client, SOCKET* server)
    {
        unsigned short port;
        SOCKET listener = NewBound(true, &port);
        *client = NewSocket();
        ASSERT_EQ(plat::WSAEventSelect(*client, clientEvent, FD_CONNECT), 0);
        StartConnect(*client, port);
        Seen seen = Collect(*client, clientEvent, FD_CONNECT);
        ASSERT_TRUE(seen.events & FD_CONNECT);
        ASSERT_EQ(seen.errors[FD_CONNECT_BIT], 0);
        *server = Track(plat::accept(listener, nullptr, nullptr));
        ASSERT_NE(*server, INVALID_SOCKET) << plat::WSAGetLastError();
        Close(listener);
        // The new selection starts from a reset event and records what is true now.
        plat::WSAResetEvent(clientEvent);
        ASSERT_EQ(plat::WSAEventSelect(*client, clientEvent, clientMask), 0);
    }

    void SendAll(SOCKET s, const std::string& data)
    {
        EXPECT_EQ(plat::send(s, data.data(), static_cast<int>(data.size()), 0), static_cast<int>(data.size()))
            << plat::WSAGetLastError();
    }
    std::string Receive(SOCKET s, int size)
    {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = plat::recv(s, &buffer[0], size, 0);
        EXPECT_GE(n, 0) << plat::WSAGetLastError();
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    std::vector<SOCKET> m_sockets;
    std::vector<WSAEVENT> m_events;
};

std::string FamilyName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == AF_INET ? "IPv4" : "IPv6";
}

INSTANTIATE_TEST_SUITE_P(Families, TcpTest, ::testing::Values(AF_INET, AF_INET6), FamilyName);

bool RunningUnderWine()
{
    HMODULE ntdll = plat::LoadLibraryW(PLAT_W("ntdll.dll"));
    return ntdll && plat::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_P(TcpTest, ConnectRecordsConnectThenWriteAndListenerRecordsAccept)
{
    unsigned short port;
    SOCKET listener = NewBound(true, &port);
    WSAEVENT listenEvent = NewEvent();
    // FD_WRITE never applies to the listener itself; its accepted sockets inherit it.
    ASSERT_EQ(plat::WSAEventSelect(listener, listenEvent, FD_ACCEPT | FD_WRITE), 0);
    EXPECT_TRUE(Quiet(listenEvent, 0)) << "no connection is pending yet";

    SOCKET client = NewSocket();
    WSAEVENT clientEvent = NewEvent();
    ASSERT_EQ(plat::WSAEventSelect(client, clientEvent, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    EXPECT_TRUE(Quiet(clientEvent, 0)) << "an unconnected stream socket records nothing";
    StartConnect(client, port);

    Seen seen = Collect(client, clientEvent, FD_CONNECT | FD_WRITE);
    ASSERT_EQ(seen.events, FD_CONNECT | FD_WRITE);
    EXPECT_EQ(seen.errors[FD_CONNECT_BIT], 0);
    EXPECT_EQ(seen.errors[FD_WRITE_BIT], 0);
    EXPECT_LE(seen.FirstWith(FD_CONNECT), seen.FirstWith(FD_WRITE)) << "FD_WRITE follows the connection";
    // Wine sometimes records FD_WRITE a second time for an IPv6 connection; Windows does not.
    if (!RunningUnderWine()) {
        EXPECT_TRUE(Quiet(clientEvent)) << "each is recorded once";
    }

    Seen accepts = Collect(listener, listenEvent, FD_ACCEPT);
    ASSERT_EQ(accepts.events, FD_ACCEPT);
    EXPECT_EQ(accepts.errors[FD_ACCEPT_BIT], 0);
    sockaddr_storage peer;
    int peerLength = sizeof peer;
    SOCKET server = Track(plat::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength));
    ASSERT_NE(server, INVALID_SOCKET) << plat::WSAGetLastError();
    EXPECT_EQ(peerLength, AddressLength());
    EXPECT_EQ(peer.ss_family, Family());

    // The accepted socket has the listener's selection: it is connected and can send.
    Seen inherited = Collect(server, listenEvent, FD_WRITE);
    EXPECT_EQ(inherited.events, FD_WRITE);

    // Nothing else is pending: no new FD_ACCEPT, and accept would block.
    EXPECT_TRUE(Quiet(listenEvent));
    EXPECT_EQ(plat::accept(listener, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_P(TcpTest, AcceptRecordsAgainWhileConnectionsArePending)
{
    unsigned short port;
    SOCKET listener = NewBound(true, &port);
    WSAEVENT listenEvent = NewEvent();
    ASSERT_EQ(plat::WSAEventSelect(listener, listenEvent, FD_ACCEPT), 0);
    for (int i = 0; i < 2; ++i) {
        SOCKET client = NewSocket();
        WSAEVENT clientEvent = NewEvent();
        ASSERT_EQ(plat::WSAEventSelect(client, clientEvent, FD_CONNECT), 0);
        StartConnect(client, port);
        EXPECT_EQ(Collect(client, clientEvent, FD_CONNECT).errors[FD_CONNECT_BIT], 0);
    }
    EXPECT_EQ(Collect(listener, listenEvent, FD_ACCEPT).events, FD_ACCEPT);
    EXPECT_TRUE(Quiet(listenEvent)) << "two pending connections record FD_ACCEPT once";
    ASSERT_NE(Track(plat::accept(listener, nullptr, nullptr)), INVALID_SOCKET);
    EXPECT_EQ(Collect(listener, listenEvent, FD_ACCEPT).events, FD_ACCEPT) << "one is still pending";
    ASSERT_NE(Track(plat::accept(listener, nullptr, nullptr)), INVALID_SOCKET);
    EXPECT_TRUE(Quiet(listenEvent));
}

TEST_P(TcpTest, RefusedConnectRecordsConnectWithConnRefused)
{
    // A bound port without a listener refuses connections; keeping it bound keeps it unused.
    unsigned short port;
    NewBound(false, &port);
    SOCKET client = NewSocket();
    WSAEVENT event = NewEvent();
    ASSERT_EQ(plat::WSAEventSelect(client, event, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    StartConnect(client, port);
    Seen seen = Collect(client, event, FD_CONNECT, 10000);
    ASSERT_EQ(seen.events, FD_CONNECT);
    EXPECT_EQ(seen.errors[FD_CONNECT_BIT], WSAECONNREFUSED);
    EXPECT_TRUE(Quiet(event)) << "a failed connection is neither writable nor closed";
}

TEST_P(TcpTest, PeerCloseIsRecordedOnlyAfterTheDataIsRead)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    SendAll(server, "hello");
    Close(server);

    Seen seen = Collect(client, event, FD_READ);
    ASSERT_EQ(seen.events, FD_READ);
    EXPECT_TRUE(Quiet(event, 300)) << "no FD_CLOSE while data is unread, and FD_READ only once";

    // A partial read records FD_READ again; reading the rest gives FD_CLOSE with error 0.
    EXPECT_EQ(Receive(client, 2), "he");
    seen = Collect(client, event, FD_READ);
    EXPECT_EQ(seen.events, FD_READ);
    EXPECT_EQ(Receive(client, 16), "llo");
    seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE) << "end of file never records FD_READ";
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    char byte;
    EXPECT_EQ(plat::recv(client, &byte, 1, 0), 0);
    EXPECT_TRUE(Quiet(event)) << "FD_CLOSE is recorded once";
}

TEST_P(TcpTest, PeerCloseWithNothingUnreadIsRecordedAtOnce)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    Close(server);
    Seen seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    EXPECT_TRUE(Quiet(event));
}

// The application's own receive (a peek or a plain read) may be the first to meet end of file;
// the close is still recorded once, with error 0, and end of file records no FD_READ.
TEST_P(TcpTest, CloseIsRecordedWhenTheApplicationsReceiveSeesEndOfFileFirst)
{
    for (int flags : {static_cast<int>(MSG_PEEK), 0}) {
        SCOPED_TRACE(flags == MSG_PEEK ? "peek" : "read");
        WSAEVENT event = NewEvent();
        SOCKET client, server;
        Connect(event, FD_READ | FD_CLOSE, &client, &server);
        Close(server);
        char byte;
        int n = SOCKET_ERROR;
        for (int i = 0; i < 200 && n != 0; ++i) {
            n = plat::recv(client, &byte, 1, flags);
            if (n == SOCKET_ERROR) {
                ASSERT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
                plat::Sleep(10);
            }
        }
        ASSERT_EQ(n, 0) << "end of file within two seconds";
        Seen seen = Collect(client, event, FD_CLOSE);
        EXPECT_EQ(seen.events, FD_CLOSE);
        EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
        EXPECT_EQ(plat::recv(client, &byte, 1, flags), 0);
        EXPECT_TRUE(Quiet(event)) << "FD_CLOSE is recorded once";
        Close(client);
    }
}

// A new selection clears the record; a close that was recorded and not yet enumerated is
// still true, so the new selection records it again instead of losing it.
TEST_P(TcpTest, ReselectKeepsACloseRecordedButNotYetEnumerated)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_WRITE | FD_CLOSE, &client, &server);
    EXPECT_EQ(Collect(client, event, FD_WRITE).events, FD_WRITE);
    Close(server);
    // The next signal can only be the close: end of file records no FD_READ.
    ASSERT_EQ(plat::WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
    char byte;
    EXPECT_EQ(plat::recv(client, &byte, 1, MSG_PEEK), 0);
    ASSERT_EQ(plat::WSAEventSelect(client, event, FD_READ | FD_CLOSE), 0);
    Seen seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    EXPECT_TRUE(Quiet(event)) << "and only once";
}

// A connect on a connected socket fails with WSAEISCONN, every time.
TEST_P(TcpTest, ConnectOnAConnectedSocketFailsWithIsConnected)
{
    unsigned short port;
    SOCKET listener = NewBound(true, &port);
    SOCKET client = NewSocket();
    WSAEVENT event = NewEvent();
    ASSERT_EQ(plat::WSAEventSelect(client, event, FD_CONNECT), 0);
    StartConnect(client, port);
    Seen seen = Collect(client, event, FD_CONNECT);
    ASSERT_EQ(seen.events, FD_CONNECT);
    ASSERT_EQ(seen.errors[FD_CONNECT_BIT], 0);
    sockaddr_storage to = Loopback(port);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(plat::connect(client, reinterpret_cast<sockaddr*>(&to), AddressLength()), SOCKET_ERROR);
        EXPECT_EQ(plat::WSAGetLastError(), WSAEISCONN) << "attempt " << i;
    }
    EXPECT_TRUE(Quiet(event)) << "no second FD_CONNECT";
    EXPECT_NE(Track(plat::accept(listener, nullptr, nullptr)), INVALID_SOCKET);
}

// Wine reports a reset connection as closed gracefully (FD_CLOSE with error 0, then end of
// file) where Windows reports WSAECONNRESET; the POSIX backend follows Windows.

TEST_P(TcpTest, ResetRecordsCloseWithConnReset)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    linger abort;
    std::memset(&abort, 0, sizeof abort);
    abort.l_onoff = 1;
    abort.l_linger = 0;
    ASSERT_EQ(plat::setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort), 0);
    Close(server);
    Seen seen = Collect(client, event, FD_CLOSE);
    ASSERT_TRUE(seen.events & FD_CLOSE);
    char byte;
    if (!RunningUnderWine()) {
        EXPECT_EQ(seen.errors[FD_CLOSE_BIT], WSAECONNRESET);
        EXPECT_EQ(plat::recv(client, &byte, 1, 0), SOCKET_ERROR);
        EXPECT_EQ(plat::WSAGetLastError(), WSAECONNRESET);
    }
    EXPECT_EQ(plat::send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAECONNRESET);
    EXPECT_TRUE(Quiet(event)) << "FD_CLOSE is recorded once";
}

TEST_P(TcpTest, ReselectRecordsOnlyEventsNotRecordedBefore)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    EXPECT_TRUE(Quiet(event, 50));
    const long all = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;

    // FD_WRITE was not selected while connecting, so it is recorded now; FD_CONNECT is not
    // recorded again by a selection.
    ASSERT_EQ(plat::WSAEventSelect(client, event, all), 0);
    Seen seen = Collect(client, event, all, 300);
    EXPECT_EQ(seen.events, FD_WRITE);
    ASSERT_EQ(plat::WSAEventSelect(client, event, all), 0);
    EXPECT_TRUE(Quiet(event)) << "a selection does not re-enable FD_WRITE";

    Close(server);
    seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
    ASSERT_EQ(plat::WSAEventSelect(client, event, all), 0);
    EXPECT_TRUE(Quiet(event)) << "FD_CLOSE is recorded once per connection";
}

TEST_P(TcpTest, PeekReenablesRead)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    SendAll(server, "abc");
    EXPECT_EQ(Collect(client, event, FD_READ).events, FD_READ);
    EXPECT_TRUE(Quiet(event));
    char byte = 0;
    ASSERT_EQ(plat::recv(client, &byte, 1, MSG_PEEK), 1);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(Collect(client, event, FD_READ).events, FD_READ) << "a peek is a re-enabling receive";
    EXPECT_EQ(Receive(client, 16), "abc");
    EXPECT_TRUE(Quiet(event));
}

TEST_P(TcpTest, WriteIsRecordedAgainAfterASendThatWouldBlock)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_WRITE | FD_CLOSE, &client, &server);
    EXPECT_EQ(Collect(client, event, FD_WRITE).events, FD_WRITE) << "a new selection records FD_WRITE";
    EXPECT_TRUE(Quiet(event, 50));

    // Fill the connection until a send would block.
    std::string chunk(65536, 'x');
    long long sent = 0;
    bool blocked = false;
    for (int i = 0; i < 4096 && !blocked; ++i) {
        int n = plat::send(client, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n == SOCKET_ERROR) {
            ASSERT_EQ(plat::WSAGetLastError(), WSAEWOULDBLOCK);
            blocked = true;
        } else {
            sent += n;
        }
    }
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(Quiet(event)) << "still full: nothing recorded";

    // The peer drains everything (a blocking socket); then FD_WRITE is recorded again.
    std::vector<char> buffer(65536);
    long long received = 0;
    while (received < sent) {
        int n = plat::recv(server, buffer.data(), static_cast<int>(buffer.size()), 0);
        ASSERT_GT(n, 0) << plat::WSAGetLastError();
        received += n;
    }
    Seen seen = Collect(client, event, FD_WRITE, 5000);
    EXPECT_EQ(seen.events, FD_WRITE);
    EXPECT_EQ(seen.errors[FD_WRITE_BIT], 0);
}

TEST_P(TcpTest, ShutdownSendDeliversEndOfFileToThePeer)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    SendAll(client, "bye");
    ASSERT_EQ(plat::shutdown(client, SD_SEND), 0);
    EXPECT_EQ(Receive(server, 16), "bye");
    char byte;
    EXPECT_EQ(plat::recv(server, &byte, 1, 0), 0);
    EXPECT_EQ(plat::send(client, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(plat::WSAGetLastError(), WSAESHUTDOWN);
    Close(server);
    Seen seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
}

TEST_P(TcpTest, OptionsTheLibrarySetsAreAccepted)
{
    SOCKET s = NewSocket();
    int on = 1;
    EXPECT_EQ(plat::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on), 0);
    EXPECT_EQ(plat::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on), 0);
    int value = 0;
    int length = sizeof value;
    EXPECT_EQ(plat::getsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_NE(value, 0);
    value = 0;
    length = sizeof value;
    EXPECT_EQ(plat::getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&value), &length), 0);
    EXPECT_NE(value, 0);
}

using TcpEventsConcurrency = TcpTest;
INSTANTIATE_TEST_SUITE_P(Families, TcpEventsConcurrency, ::testing::Values(AF_INET, AF_INET6), FamilyName);

// Starts a thread running a callable.
template <typename F>
HANDLE StartThread(F* function)
{
    unsigned id = 0;
    uintptr_t h = plat::_beginthreadex(
        nullptr, 0, [](void* p) -> unsigned PLAT_STDCALL { return (*static_cast<F*>(p))(); }, function, 0, &id);
    return reinterpret_cast<HANDLE>(h);
}

TEST_P(TcpEventsConcurrency, WaitWithUnreadDataAfterPeerCloseUsesNoProcessorTime)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    SendAll(server, "unread");
    Close(server);
    EXPECT_EQ(Collect(client, event, FD_READ).events, FD_READ);

    // Data and end of file are both waiting, FD_READ is recorded and FD_CLOSE must wait for
    // the data: a wait must sleep instead of polling for either.
    waitcost::CMeasuredWait wait([&] { return plat::WaitForSingleObject(event, 1000); }, true);
    ASSERT_TRUE(wait.Started());
    ASSERT_TRUE(wait.Join(10000));
    EXPECT_EQ(wait.m_Result.load(), WAIT_TIMEOUT);
    EXPECT_TRUE(wait.SleptComparedWithSpinning()) << "a wait that polls a recorded condition spins";

    EXPECT_EQ(Receive(client, 16), "unread");
    Seen seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
    EXPECT_EQ(seen.errors[FD_CLOSE_BIT], 0);
}

TEST_P(TcpEventsConcurrency, PeerCloseEndsAWaitInProgress)
{
    WSAEVENT event = NewEvent();
    SOCKET client, server;
    Connect(event, FD_READ | FD_CLOSE, &client, &server);
    std::atomic<DWORD> result{WAIT_FAILED};
    auto waiter = [&]() -> unsigned {
        result = plat::WaitForSingleObject(event, 8000);
        return 0;
    };
    HANDLE thread = StartThread(&waiter);
    ASSERT_NE(thread, nullptr);
    plat::Sleep(200);
    Close(server);
    ASSERT_EQ(plat::WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    plat::CloseHandle(thread);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    Seen seen = Collect(client, event, FD_CLOSE);
    EXPECT_EQ(seen.events, FD_CLOSE);
}

}  // namespace
