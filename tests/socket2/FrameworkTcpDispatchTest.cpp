// The registry's TCP steps: dispatch order across error, read, close, write and connect, the
// made-up events, and no busy loop for a stream socket that does not read its data.
#include "SocketHelpers.h"

#include "socket2/CRukTcpSocket.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// A stream socket that logs its callbacks; the close timer's state is logged with each write and
// each error.
class CTestTcpSocket : public CRukTcpSocket {
public:
    CTestTcpSocket(CRukFdSockets* registry, std::vector<std::string>* log) : CRukTcpSocket(registry), m_pLog(log)
    {
        registry->AddSocket(this);
    }
    int Notify_Read() override
    {
        m_pLog->push_back("read");
        return m_OnRead ? m_OnRead() : 0;
    }
    int Notify_Write() override
    {
        m_pLog->push_back(m_CloseTimer.IsRunning() ? "write+closetimer" : "write");
        return m_WriteResult;
    }
    int Notify_Error() override
    {
        // The close step's own look attaches the close timer before it reports.
        m_pLog->push_back("error " + std::to_string(plat::WSAGetLastError()) +
                          (m_CloseTimer.GetSockets() ? "+closepoll" : ""));
        return 0;
    }
    int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text) override
    {
        m_pLog->push_back("connected6");
        return m_ConnectedResult;
    }

    std::vector<std::string>* m_pLog;
    std::function<int()> m_OnRead;
    int m_WriteResult = 0;
    int m_ConnectedResult = eAll;
};

// A plain loopback IPv6 listener.
class CListener {
public:
    CListener()
    {
        m_Socket = plat::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in6 address;
        memset(&address, 0, sizeof(address));
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        EXPECT_EQ(0, plat::bind(m_Socket, (const sockaddr*)&address, sizeof(address)));
        int length = sizeof(address);
        plat::getsockname(m_Socket, (sockaddr*)&address, &length);
        m_Port = ntohs(address.sin6_port);
        EXPECT_EQ(0, plat::listen(m_Socket, 4));
    }
    ~CListener() { Close(); }
    void Close()
    {
        if (m_Socket != INVALID_SOCKET)
            plat::closesocket(m_Socket);
        m_Socket = INVALID_SOCKET;
    }
    // Accepts one connection (blocking listener).
    SOCKET Accept() { return plat::accept(m_Socket, nullptr, nullptr); }

    SOCKET m_Socket;
    uint16_t m_Port = 0;
};

class FrameworkTcpDispatch : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        m_Registry.reset(new CRukFdSockets(nullptr));
        m_Registry->SetWaitTimeout(0, 50000);
    }
    void TearDown() override
    {
        m_Registry->DeleteAllSockets();
        m_Registry.reset();
        LibraryFixture::TearDown();
    }
    // Steps until done() holds or ms have passed; whether it held.
    bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
    {
        auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (MsSince(start) > ms)
                return false;
            if (m_Registry->WaitAndDispatch() < 0)
                return false;
            m_Registry->FireTimers();
        }
        return true;
    }
    std::string ConnectText(uint16_t port) { return "[::1]:" + std::to_string(port); }

    std::unique_ptr<CRukFdSockets> m_Registry;
};

TEST_F(FrameworkTcpDispatch, RefusedConnectReportsTheErrorBeforeTheConnectStep)
{
    uint16_t port;
    {
        CListener closed;  // a port with nobody listening any more
        port = closed.m_Port;
    }
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->m_WriteResult = eDisableWrite;
    socket->Connect(ConnectText(port).c_str());
    EXPECT_TRUE(socket->GetFdMode() & eConnect);
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("error " + std::to_string(WSAECONNREFUSED), log[0]);
    // The error callback kept the socket, which still has eConnect: the connect step follows.
    EXPECT_EQ("connected6", log[1]);
    EXPECT_FALSE(socket->GetFdMode() & eConnect);
}

TEST_F(FrameworkTcpDispatch, ConnectStepThenWritesOnEveryWake)
{
    CListener listener;
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->Connect(ConnectText(listener.m_Port).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    EXPECT_EQ("connected6", log[0]);
    SOCKET peer = listener.Accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    log.clear();
    // Wants writes and is not connecting: called on every wake, with or without a write event.
    for (int i = 0; i < 4; ++i)
        m_Registry->WaitAndDispatch();
    EXPECT_EQ(4, std::count(log.begin(), log.end(), "write"));
    plat::closesocket(peer);
}

TEST_F(FrameworkTcpDispatch, ResetGivesErrorThenReadThenCloseThenWriteInOneWake)
{
    CListener listener;
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->Connect(ConnectText(listener.m_Port).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    SOCKET peer = listener.Accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    // Let the writes settle, then reset the connection from the peer's side.
    socket->m_WriteResult = 0;
    PumpUntil([] { return false; }, 100);
    linger hard = {1, 0};
    plat::setsockopt(peer, SOL_SOCKET, SO_LINGER, (const char*)&hard, sizeof(hard));
    plat::closesocket(peer);
    log.clear();
    ASSERT_TRUE(PumpUntil([&] {
        return std::find_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("error", 0) == 0; }) !=
               log.end();
    }));
    auto error = std::find_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("error", 0) == 0; });
    size_t at = (size_t)(error - log.begin());
    // Every way the end is found tells the reset as a reset. A stack that tells it as a plain
    // close (Wine does) lets the close step look at once: its peek finds the end of the stream
    // and its confirmation of the close finds the reset, in the close's own wake, and the write
    // step follows.
    if (log[at] == "error " + std::to_string(WSAECONNRESET) + "+closepoll") {
        ASSERT_GT(log.size(), at + 1) << ::testing::PrintToString(log);
        EXPECT_EQ("write", log[at + 1]) << ::testing::PrintToString(log);
        EXPECT_FALSE(socket->m_CloseTimer.IsRunning());
        return;
    }
    EXPECT_EQ("error " + std::to_string(WSAECONNRESET), log[at]);
    // Otherwise the reset came with the wake's events: error first, an optional read, then the
    // write (after the close step, when that wake also carried the close event).
    ASSERT_GT(log.size(), at + 1) << ::testing::PrintToString(log);
    size_t next = at + 1;
    if (log[next] == "read")
        ++next;
    ASSERT_GT(log.size(), next);
    EXPECT_EQ(0u, log[next].rfind("write", 0)) << ::testing::PrintToString(log);
    // The close event, in that wake or a later one, starts the close timer before the write:
    // the error step has told the reset, and the timer stays as the fallback.
    ASSERT_TRUE(PumpUntil([&] { return std::count(log.begin(), log.end(), "write+closetimer") > 0; }, 2000))
        << ::testing::PrintToString(log);
}

TEST_F(FrameworkTcpDispatch, UnreadDataOnASocketThatDoesNotReadCausesNoBusyLoop)
{
    CListener listener;
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->m_ConnectedResult = eClose | eDisableRead | eDisableWrite;
    socket->Connect(ConnectText(listener.m_Port).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    ASSERT_EQ(eClose, socket->GetFdMode() & 0xFF);
    SOCKET peer = listener.Accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    ASSERT_EQ(5, plat::send(peer, "data", 5, 0));
    m_Registry->SetWaitTimeout(0, 100000);
    uint64_t waitsBefore = m_Registry->GetWaitCount();
    PumpUntil([] { return false; }, 600);
    // With the data unread, every wait would end at once if read events stayed armed.
    EXPECT_LT(m_Registry->GetWaitCount() - waitsBefore, 20u);
    EXPECT_EQ(1u, log.size()) << "no callback for data while not reading";
    // Asking for reads again delivers the data that waited.
    std::string received;
    socket->m_OnRead = [&] {
        char buffer[16];
        int got = socket->Recv(buffer, sizeof(buffer));
        if (got > 0)
            received.assign(buffer, (size_t)got);
        return 0;
    };
    socket->SetFdMode(eRead);
    ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }, 2000));
    EXPECT_EQ(std::string("data", 5), received);
    plat::closesocket(peer);
}

TEST_F(FrameworkTcpDispatch, AReadEventWhoseDataIsGoneIsNoFailureOfTheConnection)
{
    CListener listener;
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->m_ConnectedResult = eRead | eClose | eDisableWrite;
    std::string received;
    socket->m_OnRead = [&] {
        char buffer[16];
        int got = socket->Recv(buffer, sizeof(buffer));
        log.push_back("got " + std::to_string(got));
        if (got > 0)
            received.append(buffer, (size_t)got);
        return 0;
    };
    socket->Connect(ConnectText(listener.m_Port).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    ASSERT_EQ("connected6", log[0]);
    SOCKET peer = listener.Accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    PumpUntil([] { return false; }, 100);
    log.clear();
    // The read event is recorded, then its data is taken behind the registry's back: the
    // dispatch delivers an event whose receive would block.
    ASSERT_EQ(1, plat::send(peer, "x", 1, 0));
    ASSERT_EQ(WAIT_OBJECT_0, plat::WaitForSingleObject(socket->m_hEvent, 5000));
    char byte;
    ASSERT_EQ(1, plat::recv(socket->m_Socket, &byte, 1, 0));
    m_Registry->WaitAndDispatch();
    if (std::find(log.begin(), log.end(), "read") == log.end())
        GTEST_SKIP() << "the stack forgot the read event when its data was taken";
    EXPECT_EQ((std::vector<std::string>{"read", "got 0"}), log);
    ASSERT_EQ(1, m_Registry->GetSocketCount()) << "the socket was ended";
    // The connection goes on carrying data.
    ASSERT_EQ(2, plat::send(peer, "yz", 2, 0));
    ASSERT_TRUE(PumpUntil([&] { return received.size() >= 2; }, 2000));
    EXPECT_EQ("yz", received);
    plat::closesocket(peer);
}

TEST_F(FrameworkTcpDispatch, PeerCloseWhileNotReadingGivesError9999)
{
    CListener listener;
    std::vector<std::string> log;
    CTestTcpSocket* socket = new CTestTcpSocket(m_Registry.get(), &log);
    socket->m_ConnectedResult = eClose | eDisableRead | eDisableWrite;
    socket->Connect(ConnectText(listener.m_Port).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
    SOCKET peer = listener.Accept();
    ASSERT_NE(INVALID_SOCKET, peer);
    plat::closesocket(peer);
    ASSERT_TRUE(PumpUntil([&] { return log.size() >= 2; }, 3000));
    EXPECT_EQ("error 9999", log[1]);
}

}  // namespace
