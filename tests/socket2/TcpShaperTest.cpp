// A TCP socket whose send limiter is attached to a shaper node: Send passes no more than the
// tick's allowance, the registry then waits on the limiter's event instead of spinning, and the
// next tick lets the socket go on. The library's shaper thread is stopped and the test drives
// its ticks.
#include "SocketHelpers.h"

#include "socket2/CRukShaperThread.h"
#include "socket2/CRukTcpShaper.h"
#include "socket2/CRukTcpSocket.h"
#include "threads/CRukWin32Lock.h"

#include <string>
#include <thread>

using namespace sktest;

namespace {

// Connects, then writes `m_ToSend` bytes from Notify_Write as fast as the socket takes them.
class CShapedSender : public CRukTcpSocket {
public:
    explicit CShapedSender(CRukFdSockets* registry) : CRukTcpSocket(registry) { registry->AddSocket(this); }

    int Notify_Connected6(const uint8_t*, uint16_t, const char*) override
    {
        m_Connected = true;
        return eClose | (m_ToSend > 0 ? eWrite : 0);
    }
    int Notify_Write() override
    {
        ++m_Writes;
        static const char chunk[4096] = {0};
        while (m_Sent < m_ToSend) {
            int wanted = m_ToSend - m_Sent < (int)sizeof(chunk) ? m_ToSend - m_Sent : (int)sizeof(chunk);
            int sent = Send(chunk, wanted);
            if (sent <= 0)
                return eWrite;  // more to send: keep writing
            m_Sent += sent;
        }
        return eDisableWrite;
    }
    int Notify_Error() override
    {
        m_Error = plat::WSAGetLastError();
        return 0;
    }

    bool m_Connected = false;
    int m_ToSend = 0;
    int m_Sent = 0;
    int m_Writes = 0;
    int m_Error = 0;
};

class ShapedTcpConcurrency : public SocketTest {
protected:
    // The stopped library shaper, a node of 5000 bytes per second (1000 per tick) under "send",
    // and a connected sender whose send limiter is attached to it.
    void Connect(int toSend)
    {
        m_Shaper = &m_Library->GetShaperThread();
        ASSERT_TRUE(m_Shaper->Stop(10000));
        m_Listener.reset(new Listener6());
        m_Sender = new CShapedSender(m_Registry.get());
        m_Sender->m_ToSend = toSend;
        int started = m_Sender->Connect(Loopback6(), m_Listener->m_Port);
        ASSERT_TRUE(started == 2 || started == 0) << started;
        ASSERT_NE(INVALID_SOCKET, m_Listener->Accept());
        CRukWin32LockHold hold(GetSocketLock(), __FILE__, __LINE__);
        m_Node = new CRukTcpShaper("test", 1.0, 5000);
        EXPECT_TRUE(m_Shaper->SendRoot()->AddChild(m_Node));
        EXPECT_TRUE(m_Node->AttachConnection(&m_Sender->m_SendLimiter));
    }
    // Bytes the listener's peer has received, waiting up to 2 s for `expected`.
    int Received(int expected)
    {
        char buffer[8192];
        if (m_PeerEvent == nullptr) {
            // An event selection makes the peer non-blocking, so the loop below is bounded.
            m_PeerEvent = plat::WSACreateEvent();
            plat::WSAEventSelect(m_Listener->m_Peer, m_PeerEvent, FD_READ);
        }
        Clock::time_point start = Clock::now();
        while (m_Received < expected && MsSince(start) < 2000) {
            int n = plat::recv(m_Listener->m_Peer, buffer, sizeof(buffer), 0);
            if (n > 0)
                m_Received += n;
            else
                SleepMs(5);
        }
        return m_Received;
    }

    void TearDown() override
    {
        if (m_PeerEvent != nullptr)
            plat::WSACloseEvent(m_PeerEvent);
        m_Listener.reset();
        SocketTest::TearDown();
    }

    // Made once the library (and with it the socket layer) has started.
    std::unique_ptr<Listener6> m_Listener;
    WSAEVENT m_PeerEvent = nullptr;
    CRukShaperThread* m_Shaper = nullptr;
    CRukTcpShaper* m_Node = nullptr;
    CShapedSender* m_Sender = nullptr;
    int m_Received = 0;
};

TEST_F(ShapedTcpConcurrency, SendPassesOnlyTheTicksAllowance)
{
    Connect(0);
    ASSERT_TRUE(PumpUntil([&] { return m_Sender->m_Connected; }));
    char data[4000] = {0};
    EXPECT_EQ(0, m_Sender->Send(data, sizeof(data)));  // no allowance before the first tick
    m_Shaper->Tick();
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, plat::WaitForSingleObject(m_Sender->m_SendLimiter.GetEvent(), 0));
    EXPECT_EQ(1000, m_Sender->Send(data, sizeof(data)));
    EXPECT_EQ(0, m_Sender->Send(data, sizeof(data)));
    // The limiter found nothing left: a wait on its event now lasts until the next tick.
    EXPECT_EQ((DWORD)WAIT_TIMEOUT, plat::WaitForSingleObject(m_Sender->m_SendLimiter.GetEvent(), 0));
    EXPECT_EQ(1000, Received(1000));
    m_Shaper->Tick();
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, plat::WaitForSingleObject(m_Sender->m_SendLimiter.GetEvent(), 0));
    EXPECT_EQ(600, m_Sender->Send(data, 600));
    EXPECT_EQ(400, m_Sender->Send(data, sizeof(data)));
    EXPECT_EQ(2000, Received(2000));
    EXPECT_EQ(2000, m_Sender->m_BytesSent);
    CRukWin32LockHold hold(GetSocketLock(), __FILE__, __LINE__);
    EXPECT_EQ(1000, m_Node->m_BytesThisTick);
    EXPECT_EQ(1000, m_Shaper->SendRoot()->m_BytesThisTick);
    EXPECT_EQ(0, m_Shaper->SendChild()->m_BytesThisTick);
}

TEST_F(ShapedTcpConcurrency, TheRegistryWaitsForTheNextTickWithoutSpinning)
{
    Connect(2500);
    m_Shaper->Tick();
    ASSERT_TRUE(PumpUntil([&] { return m_Sender->m_Sent == 1000; }));
    EXPECT_EQ(1000, Received(1000));
    // No allowance left: the waits end by their 20 ms time-out (result 0), not by a socket or
    // limiter slot, and nothing more is sent.
    Clock::time_point start = Clock::now();
    int waits = 0;
    int wokenBySlot = 0;
    while (MsSince(start) < 300 && waits < 100) {
        ++waits;
        wokenBySlot += m_Registry->WaitAndDispatch() == 1;
    }
    EXPECT_EQ(0, wokenBySlot) << "in " << waits << " waits";
    EXPECT_EQ(1000, m_Sender->m_Sent);
    // A tick during a long wait ends it through the limiter's slot, and 1000 bytes more go.
    m_Registry->SetWaitTimeout(5, 0);
    std::thread ticker([this] {
        SleepMs(100);
        m_Shaper->Tick();
    });
    start = Clock::now();
    int result = m_Registry->WaitAndDispatch();
    long long waited = MsSince(start);
    ticker.join();
    EXPECT_EQ(1, result);
    EXPECT_LT(waited, 4000);  // the limiter's slot, not the 5 s time-out
    m_Registry->SetWaitTimeout(0, 20000);
    ASSERT_TRUE(PumpUntil([&] { return m_Sender->m_Sent == 2000; }));
    m_Shaper->Tick();
    ASSERT_TRUE(PumpUntil([&] { return m_Sender->m_Sent == 2500; }));
    EXPECT_EQ(2500, Received(2500));
    EXPECT_EQ(0, m_Sender->m_Error);
}

TEST_F(ShapedTcpConcurrency, ADeletedSocketLeavesTheShaperNode)
{
    Connect(0);
    {
        CRukWin32LockHold hold(GetSocketLock(), __FILE__, __LINE__);
        EXPECT_EQ(1, m_Node->m_ConnectionCount);
        EXPECT_EQ(1, m_Shaper->SendRoot()->m_SubtreeConnectionCount);
    }
    delete m_Sender;
    CRukWin32LockHold hold(GetSocketLock(), __FILE__, __LINE__);
    EXPECT_EQ(0, m_Node->m_ConnectionCount);
    EXPECT_EQ(0, m_Shaper->SendRoot()->m_SubtreeConnectionCount);
}

}  // namespace
