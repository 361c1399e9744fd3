// CRukTcpSocket on loopback with a registry the test pumps: asynchronous connect by text and by
// address, connect failures, Send and Recv with the readable and writable marks, close detection
// by the close timer, and what the socket leaves behind when it goes.
#include "SocketHelpers.h"

#include "socket2/CRukTcpSocket.h"
#include "text/RukAddressText.h"

#include <string>
#include <vector>

using namespace sktest;

namespace {

// What a test socket saw; lives outside the socket so that it survives the socket's deletion.
struct TcpLog {
    int connected = 0;
    std::string connectText;
    uint16_t connectPort = 0;
    uint8_t connectAddress[16] = {0};
    std::vector<int> errors;
    Clock::time_point firstError;
    int reads = 0;
    std::string data;
    bool sawEnd = false;
    bool destroyed = false;
};

// A TCP socket that registers itself and records its callbacks. How it answers is set per test.
class CTestTcp : public CRukTcpSocket {
public:
    enum ReadMode {
        // Notify_Read does not read and asks for nothing more.
        eIgnore,
        // Notify_Read takes one byte per call; at the end of the stream it closes itself.
        eOneByte,
        // Notify_Read takes everything in one call.
        eAllBytes,
    };
    enum ErrorMode {
        // Notify_Error records the code and returns 0.
        eRecord,
        // Notify_Error records the code and ends the socket (XTOOSockClose).
        eCloseSelf,
        // Notify_Error is not overridden beyond recording: the default raises with the socket.
        eDefault,
    };

    CTestTcp(CRukFdSockets* registry, TcpLog* log, bool registerNow = true) : CRukTcpSocket(registry), m_pLog(log)
    {
        if (registerNow)
            registry->AddSocket(this);
    }
    ~CTestTcp() override { m_pLog->destroyed = true; }

    int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text) override
    {
        ++m_pLog->connected;
        m_pLog->connectText = text;
        m_pLog->connectPort = port;
        memcpy(m_pLog->connectAddress, ipv6, 16);
        return m_ConnectedResult;
    }
    int Notify_Read() override
    {
        ++m_pLog->reads;
        if (m_ReadMode == eIgnore)
            return eDisableRead;
        char buffer[4096];
        int wanted = m_ReadMode == eOneByte ? 1 : (int)sizeof(buffer);
        int received = Recv(buffer, wanted);
        if (received < 0) {
            m_pLog->sawEnd = true;
            RaiseSockClose(this);
        }
        m_pLog->data.append(buffer, received);
        return 0;
    }
    int Notify_Error() override
    {
        int code = plat::WSAGetLastError();
        if (m_pLog->errors.empty())
            m_pLog->firstError = Clock::now();
        m_pLog->errors.push_back(code);
        if (m_ErrorMode == eCloseSelf)
            RaiseSockClose(this);
        if (m_ErrorMode == eDefault)
            return CRukTcpSocket::Notify_Error();
        return 0;
    }

    TcpLog* m_pLog;
    ReadMode m_ReadMode = eAllBytes;
    ErrorMode m_ErrorMode = eRecord;
    int m_ConnectedResult = eRead | eClose;
};

class TcpSocket : public SocketTest {
protected:
    // A socket connected to the listener through the registry, and the listener's peer.
    CTestTcp* ConnectedSocket(Listener6& listener, TcpLog& log)
    {
        CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
        // 0 (connected at once) is allowed; FD_CONNECT is recorded either way.
        int started = socket->Connect(Loopback6(), listener.m_Port);
        EXPECT_TRUE(started == 2 || started == 0) << started;
        EXPECT_TRUE(PumpUntil([&] { return log.connected == 1 || !log.errors.empty(); }));
        EXPECT_NE(INVALID_SOCKET, listener.Accept());
        return socket;
    }

    size_t TimerCount() { return m_Registry->Timers().Count(); }

    // What the test sockets saw. Fixture members, because a socket still registered at the end of
    // a test is deleted by TearDown, after the test's own locals are gone.
    TcpLog m_Log;
    TcpLog m_Log2;
};

}  // namespace

TEST_F(TcpSocket, ConstructionSetsTheTcpPartOptionsAndUnattachedLimiters)
{
    TcpLog& log = m_Log;
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log, false);
    EXPECT_EQ(socket, socket->m_pTcp);
    EXPECT_EQ(AF_INET6, socket->m_Family);
    EXPECT_FALSE(m_Registry->IsRegistered(socket));
    EXPECT_EQ(0, socket->m_BytesSent);
    EXPECT_EQ(0, socket->m_BytesReceived);
    EXPECT_EQ(-1, socket->m_SentLastInterval);
    EXPECT_EQ(-1, socket->m_ReceivedLastInterval);
    EXPECT_EQ(2000, socket->m_CloseTimer.GetPeriod());
    EXPECT_FALSE(socket->m_CloseTimer.IsRunning());
    EXPECT_EQ(nullptr, socket->m_CloseTimer.m_pOwner);
    EXPECT_EQ(nullptr, socket->m_CloseTimer.GetSockets());

    int32_t value = 0;
    int length = 4;
    ASSERT_EQ(0, plat::getsockopt(socket->m_Socket, SOL_SOCKET, SO_KEEPALIVE, (char*)&value, &length));
    EXPECT_NE(0, value);
    value = 0;
    length = 4;
    ASSERT_EQ(0, plat::getsockopt(socket->m_Socket, IPPROTO_TCP, TCP_NODELAY, (char*)&value, &length));
    EXPECT_NE(0, value);

    for (CRukTcpLLShaper* limiter : {&socket->m_SendLimiter, &socket->m_RecvLimiter}) {
        EXPECT_FALSE(limiter->IsAttached());
        EXPECT_EQ(12345, limiter->GetAllowance(12345));
        EXPECT_EQ(socket, limiter->GetOwner());
        // Created signalled, so a wait on it would end at once.
        EXPECT_EQ(WAIT_OBJECT_0, plat::WaitForSingleObject(limiter->GetEvent(), 0));
    }
    delete socket;
    EXPECT_TRUE(log.destroyed);
}

TEST_F(TcpSocket, ConnectByTextReachesTheListenerAndReportsAddressPortAndText)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
    std::string text = "[::1]:" + std::to_string(listener.m_Port);
    EXPECT_EQ(1, socket->Connect(text.c_str()));
    EXPECT_TRUE(socket->GetFdMode() & eConnect);
    EXPECT_TRUE(socket->GetFdMode() & eClose);
    EXPECT_EQ(-1, socket->m_TimeStamps[1]);

    ASSERT_TRUE(PumpUntil([&] { return log.connected > 0 || !log.errors.empty(); }));
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(1, log.connected);
    EXPECT_EQ("::1", log.connectText);
    EXPECT_EQ(listener.m_Port, log.connectPort);
    EXPECT_EQ(0, memcmp(log.connectAddress, Loopback6(), 16));
    EXPECT_NE(-1, socket->m_TimeStamps[1]);
    // eConnect is gone and the change word of Notify_Connected6 applies.
    EXPECT_EQ(eAll, socket->GetFdMode() & 0xFFFF);
    EXPECT_NE(INVALID_SOCKET, listener.Accept());
}

TEST_F(TcpSocket, RefusedConnectReachesNotifyErrorWithConnectionRefused)
{
    uint16_t port = FreePort6();
    TcpLog& log = m_Log;
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
    socket->m_ErrorMode = CTestTcp::eCloseSelf;
    EXPECT_EQ(2, socket->Connect(Loopback6(), port));
    ASSERT_TRUE(PumpUntil([&] { return log.destroyed; }));
    ASSERT_EQ(1u, log.errors.size());
    EXPECT_EQ(WSAECONNREFUSED, log.errors[0]);
    EXPECT_EQ(0, log.connected);
    EXPECT_EQ(0, m_Registry->GetSocketCount());
}

TEST_F(TcpSocket, ConnectOnAConnectedSocketRaisesTheConnectTextWithIsConnected)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    try {
        socket->Connect(Loopback6(), listener.m_Port);
        FAIL() << "connected twice";
    } catch (XTOOSockErr& error) {
        std::string where = "connect (::1, " + std::to_string(listener.m_Port) + ")";
        EXPECT_EQ(WSAEISCONN, error.GetCode());
        EXPECT_EQ(SockErrText(where.c_str(), WSAEISCONN), error.GetText());
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_TRUE(m_Registry->IsRegistered(socket));
}

TEST_F(TcpSocket, ConnectRefusesASocketThatIsNotIpv6)
{
    TcpLog& log = m_Log;
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
    socket->m_Family = AF_INET;
    try {
        socket->Connect(Loopback6(), 9);
        FAIL() << "connected a socket that is not IPv6";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(0u, std::string(error.GetText()).find("Connect() on not IPv6 socket called "));
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    socket->m_Family = AF_INET6;
    // Nothing was started.
    EXPECT_EQ(eAll, socket->GetFdMode());
}

TEST_F(TcpSocket, ConnectByTextReachesAnIpv4ServerThroughItsMappedAddress)
{
    // A dotted quad has no IPv6 address: it is reached as ::ffff:a.b.c.d over the dual-stack
    // socket, like the mapped address written out.
    const char* const texts[] = {"127.0.0.1:", "[::ffff:127.0.0.1]:"};
    TcpLog* const logs[] = {&m_Log, &m_Log2};
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    for (int i = 0; i < 2; ++i) {
        const char* prefix = texts[i];
        SCOPED_TRACE(prefix);
        Listener6 listener(AF_INET);
        TcpLog& log = *logs[i];
        CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
        socket->m_ErrorMode = CTestTcp::eCloseSelf;
        std::string text = prefix + std::to_string(listener.m_Port);
        EXPECT_EQ(1, socket->Connect(text.c_str()));
        ASSERT_TRUE(PumpUntil([&] { return log.connected > 0 || log.destroyed; }));
        EXPECT_TRUE(log.errors.empty()) << log.errors[0];
        EXPECT_EQ(1, log.connected);
        EXPECT_EQ("::ffff:7f00:1", log.connectText);
        EXPECT_EQ(listener.m_Port, log.connectPort);
        EXPECT_EQ(0, memcmp(log.connectAddress, mapped, 16));
        EXPECT_NE(INVALID_SOCKET, listener.Accept());
        if (!log.destroyed)
            delete socket;
    }
}

TEST_F(TcpSocket, SendCountsBytesAndClearsTheWritableMark)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);

    EXPECT_EQ(0, socket->Send("abc", 0));
    EXPECT_EQ(0, socket->Send("abc", -5));
    EXPECT_EQ(-1, socket->m_TimeStamps[3]);
    EXPECT_EQ(0, socket->m_BytesSent);

    m_Registry->StoreMode(socket, socket->GetFdMode() | eWriteReady);
    EXPECT_EQ(5, socket->Send("hello", 5));
    EXPECT_EQ(5, socket->m_BytesSent);
    EXPECT_NE(-1, socket->m_TimeStamps[3]);
    EXPECT_EQ(0, socket->GetFdMode() & eWriteReady);

    char buffer[16] = {0};
    EXPECT_EQ(5, plat::recv(listener.m_Peer, buffer, sizeof(buffer), 0));
    EXPECT_STREQ("hello", buffer);
}

TEST_F(TcpSocket, SendIntoAFullBufferReturnsZeroAndClearsTheWritableMark)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    std::vector<char> chunk(65536, 'x');
    int result = -2;
    int64_t total = 0;
    // The peer never reads, so the buffers fill up after a few megabytes at most.
    for (int i = 0; i < 4000; ++i) {
        m_Registry->StoreMode(socket, socket->GetFdMode() | eWriteReady);
        result = socket->Send(chunk.data(), (int)chunk.size());
        if (result == 0)
            break;
        total += result;
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(total, socket->m_BytesSent);
    EXPECT_EQ(0, socket->GetFdMode() & eWriteReady);
    EXPECT_TRUE(m_Registry->IsRegistered(socket));
}

TEST_F(TcpSocket, RecvKeepsTheReadableMarkExactAndDataThenTheEndArriveWithoutTheTimer)
{
    // One-byte reads each leave something (data, then the end) for the readable mark to tell;
    // reads of everything leave the end to the close step. No timer fires in either case.
    struct Case {
        CTestTcp::ReadMode mode;
        TcpLog* log;
    };
    for (const Case& c : {Case{CTestTcp::eOneByte, &m_Log}, Case{CTestTcp::eAllBytes, &m_Log2}}) {
        Listener6 listener;
        TcpLog& log = *c.log;
        CTestTcp* socket = ConnectedSocket(listener, log);
        ASSERT_EQ(1, log.connected);
        socket->m_ReadMode = c.mode;
        // Data and the end of the stream are queued before the socket reads anything: the close
        // may be recorded while the data still waits (Windows) or once it is read (Linux).
        ASSERT_EQ(3, plat::send(listener.m_Peer, "xyz", 3, 0));
        listener.ClosePeer();
        SleepMs(100);
        ASSERT_TRUE(DispatchUntil([&] { return log.destroyed || !log.errors.empty(); })) << c.mode;
        EXPECT_EQ("xyz", log.data);
        if (c.mode == CTestTcp::eOneByte) {
            EXPECT_TRUE(log.sawEnd);
            EXPECT_EQ(4, log.reads);
            EXPECT_TRUE(log.errors.empty());
        } else {
            EXPECT_TRUE(log.sawEnd || log.errors == std::vector<int>{9999}) << log.errors.size();
        }
    }
}

TEST_F(TcpSocket, RecvMarksReadableWhileDataIsLeftAndClearsTheMarkWhenNothingIs)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    socket->m_ReadMode = CTestTcp::eIgnore;
    ASSERT_EQ(3, plat::send(listener.m_Peer, "abc", 3, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.reads > 0; }));

    char buffer[8];
    EXPECT_EQ(2, socket->Recv(buffer, 2));
    EXPECT_NE(0, socket->GetFdMode() & eReadReady);
    EXPECT_EQ(1, socket->Recv(buffer, 8));
    EXPECT_EQ('c', buffer[0]);
    EXPECT_EQ(0, socket->GetFdMode() & eReadReady);
    EXPECT_EQ(3, socket->m_BytesReceived);
    EXPECT_NE(-1, socket->m_TimeStamps[2]);
    EXPECT_EQ(0, socket->Recv(buffer, 0));
}

TEST_F(TcpSocket, RecvWithNothingQueuedReturnsZeroAndTheConnectionGoesOn)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    // A read event can be older than its data: the registry's mark says readable, nothing is.
    m_Registry->StoreMode(socket, socket->GetFdMode() | eReadReady);
    char buffer[8];
    EXPECT_EQ(0, socket->Recv(buffer, sizeof(buffer)));
    EXPECT_EQ(0, socket->GetFdMode() & eReadReady);
    EXPECT_FALSE(log.destroyed);
    EXPECT_EQ(1, m_Registry->GetSocketCount());
    EXPECT_EQ(0, socket->m_BytesReceived);
    // The connection still carries data.
    ASSERT_EQ(2, plat::send(listener.m_Peer, "ok", 2, 0));
    ASSERT_TRUE(PumpUntil([&] { return log.data.size() >= 2; }));
    EXPECT_EQ("ok", log.data);
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(TcpSocket, ThePeersCloseIsReportedWithCode9999InItsOwnWakeWithoutTheTimer)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    EXPECT_EQ(0u, TimerCount());

    listener.ClosePeer();
    // No timer fires here: the dispatch that sees the close reports it.
    ASSERT_TRUE(DispatchUntil([&] { return !log.errors.empty(); }));
    EXPECT_EQ(std::vector<int>{9999}, log.errors);
    EXPECT_EQ(0, log.reads);
    // The fallback timer belongs to the socket and the registry, and stopped with the report.
    EXPECT_EQ(socket, socket->m_CloseTimer.m_pOwner);
    EXPECT_EQ(m_Registry.get(), socket->m_CloseTimer.GetSockets());
    EXPECT_FALSE(socket->m_CloseTimer.IsRunning());
    EXPECT_EQ(1u, TimerCount());
    PumpFor(300);
    EXPECT_EQ(1u, log.errors.size());

    delete socket;
    EXPECT_EQ(0u, TimerCount());
}

TEST_F(TcpSocket, CloseTimerWithTheDefaultErrorHandlerEndsTheSocket)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    socket->m_ErrorMode = CTestTcp::eDefault;
    listener.ClosePeer();
    ASSERT_TRUE(PumpUntil([&] { return log.destroyed; }));
    EXPECT_EQ(std::vector<int>{9999}, log.errors);
    EXPECT_EQ(0, m_Registry->GetSocketCount());
    EXPECT_EQ(0u, TimerCount());
    EXPECT_EQ(0, m_Registry->TimerHeap().GetCount());
}

TEST_F(TcpSocket, DestroyingASocketLeavesNoTimerWhetherItsCloseTimerRanOrNot)
{
    TcpLog& log = m_Log;
    CTestTcp* idle = new CTestTcp(m_Registry.get(), &log);
    EXPECT_EQ(0u, TimerCount());
    delete idle;
    EXPECT_EQ(0u, TimerCount());
    EXPECT_EQ(0, m_Registry->TimerHeap().GetCount());

    // A close timer that is running when its socket goes leaves the list and the heap too.
    Listener6 listener;
    TcpLog& log2 = m_Log2;
    CTestTcp* socket = ConnectedSocket(listener, log2);
    ASSERT_EQ(1, log2.connected);
    // Started as the close step starts it, with the peer still there, so that it keeps running.
    socket->m_CloseTimer.m_pOwner = socket;
    socket->m_CloseTimer.Attach(m_Registry.get());
    socket->m_CloseTimer.Start(2000, 1);
    PumpFor(20);
    ASSERT_TRUE(socket->m_CloseTimer.IsRunning());
    EXPECT_EQ(1u, TimerCount());
    EXPECT_EQ(1, m_Registry->TimerHeap().GetCount());
    delete socket;
    EXPECT_EQ(0u, TimerCount());
    EXPECT_EQ(0, m_Registry->TimerHeap().GetCount());
    EXPECT_TRUE(log2.errors.empty());
}

TEST_F(TcpSocket, CloseTimerWithoutOwnerStopsAndLeaves)
{
    TcpLog& log = m_Log;
    // Not registered: an unconnected registered socket would see WSAENOTCONN from the
    // registry's peek.
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log, false);
    socket->m_CloseTimer.Attach(m_Registry.get());
    socket->m_CloseTimer.Start(1000, 0);
    ASSERT_EQ(1u, TimerCount());
    ASSERT_TRUE(PumpUntil([&] { return !socket->m_CloseTimer.IsRunning(); }, 2000));
    EXPECT_EQ(nullptr, socket->m_CloseTimer.GetSockets());
    EXPECT_EQ(0u, TimerCount());
    EXPECT_TRUE(log.errors.empty());
    delete socket;
}

TEST_F(TcpSocket, ConnectAgainCompletesOnlyWithOneHundred)
{
    TcpLog& log = m_Log;
    CTestTcp* socket = new CTestTcp(m_Registry.get(), &log);
    socket->SetFdMode(eConnect);
    EXPECT_EQ(0, socket->ConnectAgain(5));
    EXPECT_EQ(0, log.connected);
    EXPECT_TRUE(socket->GetFdMode() & eConnect);

    socket->m_ConnectedResult = 0x1234;
    EXPECT_EQ(0x1234, socket->ConnectAgain(100));
    EXPECT_EQ(1, log.connected);
    EXPECT_FALSE(socket->GetFdMode() & eConnect);
    EXPECT_NE(-1, socket->m_TimeStamps[1]);
}

TEST_F(TcpSocket, StartedCloseTimerDeliversDataThenTheEndThroughItsOwnersCallbacks)
{
    Listener6 listener;
    TcpLog& log = m_Log;
    CTestTcp* socket = ConnectedSocket(listener, log);
    ASSERT_EQ(1, log.connected);
    socket->m_ReadMode = CTestTcp::eOneByte;
    socket->m_ErrorMode = CTestTcp::eDefault;
    // Start the timer as the registry's close step does, so that the timer's own peeks (not the
    // registry's read events) report what arrives.
    socket->m_CloseTimer.m_pOwner = socket;
    socket->m_CloseTimer.Attach(m_Registry.get());
    socket->m_CloseTimer.Start(2000, 1);
    socket->SetFdMode(eDisableRead);
    ASSERT_EQ(2, plat::send(listener.m_Peer, "ab", 2, 0));
    SleepMs(50);
    // Without eRead the timer's peek delivers nothing.
    PumpFor(50);
    EXPECT_EQ(0, log.reads);
    socket->SetFdMode(eRead);
    ASSERT_TRUE(PumpUntil([&] { return log.data == "ab"; }));
    listener.ClosePeer();
    // The default Notify_Error ends the socket from inside the timer's callback.
    ASSERT_TRUE(PumpUntil([&] { return log.destroyed; }));
    EXPECT_TRUE(log.sawEnd || (!log.errors.empty() && log.errors[0] == 9999));
    EXPECT_EQ(0u, TimerCount());
    EXPECT_EQ(0, m_Registry->TimerHeap().GetCount());
}
