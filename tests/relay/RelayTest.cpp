// The multicast relay and receiver. Each read event takes every datagram already waiting, up to a
// budget. The relay's destinations: whichever of source and destination goes first, the relay
// never sends through, or starts the timer of, a destination that no longer exists. The copies go
// to unicast loopback listeners here so that each destination can be told apart.
#include "report/CMyDatagramSummaries.h"
#include "tools/CMyMulticastTools.h"
#include "tools/CMyMulticastUdpProxy.h"

#include "Errors/XTOOErrors.h"
#include "platform/plat.h"
#include "socket2/CRukSockThread.h"
#include "sk2add/CRukSocketLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kLoopback = 0x7F000001;
const uint32_t kGroup = 0xEF050505;  // 239.5.5.5

// A plain datagram socket on 127.0.0.1 that the test reads with a time limit.
class Listener {
public:
    Listener()
    {
        m_Socket = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in address = Address(0);
        plat::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        plat::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        m_Event = plat::WSACreateEvent();
        plat::WSAEventSelect(m_Socket, m_Event, FD_READ);
    }
    ~Listener()
    {
        plat::closesocket(m_Socket);
        plat::WSACloseEvent(m_Event);
    }
    static sockaddr_in Address(uint16_t port)
    {
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLoopback);
        address.sin_port = htons(port);
        return address;
    }
    // The next datagram, or "(none)" when none comes within the time.
    std::string Receive(DWORD milliseconds)
    {
        if (plat::WaitForSingleObject(m_Event, milliseconds) != WAIT_OBJECT_0)
            return "(none)";
        WSANETWORKEVENTS events;
        plat::WSAEnumNetworkEvents(m_Socket, m_Event, &events);
        char buffer[256];
        int length = plat::recv(m_Socket, buffer, sizeof buffer, 0);
        return length < 0 ? "(error)" : std::string(buffer, static_cast<size_t>(length));
    }
    void Send(uint16_t port, const char* text)
    {
        sockaddr_in to = Address(port);
        plat::sendto(m_Socket, text, int(strlen(text)), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    SOCKET m_Socket;
    WSAEVENT m_Event;
    uint16_t m_Port;
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Library.reset(new CRukSocketLibrary());
        CRukSocketLibrary::SetInstance(m_Library.get());
        m_Thread.reset(new CRukSockThread(nullptr));
        // The listeners need Winsock, which the library context starts.
        m_pFirst.reset(new Listener());
        m_pSecond.reset(new Listener());
        m_pClient.reset(new Listener());
        m_Source = new CMyMulticastUdpSrcProxy({m_Thread->GetSockets(), &m_Record, &m_Notes}, kGroup, 0, kLoopback);
        sockaddr_in bound;
        int length = sizeof bound;
        plat::getsockname(m_Source->m_Socket, reinterpret_cast<sockaddr*>(&bound), &length);
        m_SourcePort = ntohs(bound.sin_port);
        ASSERT_TRUE(m_Source->AddDstProxy(kLoopback, m_pFirst->m_Port, kLoopback));
        ASSERT_TRUE(m_Source->AddDstProxy(kLoopback, m_pSecond->m_Port, kLoopback));
    }
    void TearDown() override
    {
        m_Thread.reset();
        m_pFirst.reset();
        m_pSecond.reset();
        m_pClient.reset();
        // The library's threads still run while it is destroyed: its lock stays published until
        // they have ended, as in the run.
        m_Library.reset();
        CRukSocketLibrary::SetInstance(nullptr);
    }
    // The destination that sends to port.
    CMyMulticastUdpDstProxy* DestinationFor(uint16_t port)
    {
        for (CRukUnivHash_New<CMyMulticastUdpDstProxy*, int>::iterator it(m_Source->m_Destinations); !it.IsEnd();
             it.Next()) {
            if (it.Key()->m_Port == port)
                return it.Key();
        }
        return nullptr;
    }
    // Ends a destination the way the registry does after its socket error event.
    static void FailWithSocketError(CMyMulticastUdpDstProxy* destination)
    {
        try {
            destination->Notify_Error();
        } catch (XTOOSockErr&) {
            // Leaving the handler destroys the error and with it the destination it carries.
        }
    }

    // The relay's record and the run's notes, which outlive the relay.
    CMyRelaySummary m_Record{CRukString("Multicast relay")};
    CMyRunNotes m_Notes;
    std::unique_ptr<CRukSocketLibrary> m_Library;
    std::unique_ptr<CRukSockThread> m_Thread;
    std::unique_ptr<Listener> m_pFirst, m_pSecond, m_pClient;
    CMyMulticastUdpSrcProxy* m_Source = nullptr;
    uint16_t m_SourcePort = 0;
};

TEST_F(Relay, CopiesEveryDatagramToEachDestination)
{
    ASSERT_TRUE(m_Thread->Create());
    m_pClient->Send(m_SourcePort, "both");
    EXPECT_EQ(m_pFirst->Receive(5000), "both");
    EXPECT_EQ(m_pSecond->Receive(5000), "both");
}

TEST_F(Relay, DestinationDeletedWhileSourceLivesLeavesTheTable)
{
    CMyMulticastUdpDstProxy* first = DestinationFor(m_pFirst->m_Port);
    ASSERT_NE(first, nullptr);
    FailWithSocketError(first);
    EXPECT_EQ(DestinationFor(m_pFirst->m_Port), nullptr);
    ASSERT_NE(DestinationFor(m_pSecond->m_Port), nullptr);

    ASSERT_TRUE(m_Thread->Create());
    m_pClient->Send(m_SourcePort, "only the second");
    EXPECT_EQ(m_pSecond->Receive(5000), "only the second");
    EXPECT_EQ(m_pFirst->Receive(300), "(none)");
}

TEST_F(Relay, SourceDeletedFirstMakesItsDestinationsEndThemselves)
{
    delete m_Source;
    m_Source = nullptr;
    // Both destinations delete themselves at the first timer step; the registry is then empty and
    // the thread ends by itself.
    ASSERT_TRUE(m_Thread->Create());
    EXPECT_EQ(plat::WaitForSingleObject(m_Thread->ThreadHandle(), 5000), WAIT_OBJECT_0);
}

TEST_F(Relay, DestinationsDeletedBeforeTheSourceAtShutdown)
{
    FailWithSocketError(DestinationFor(m_pFirst->m_Port));
    FailWithSocketError(DestinationFor(m_pSecond->m_Port));
    m_pClient->Send(m_SourcePort, "nobody");
    ASSERT_TRUE(m_Thread->Create());
    EXPECT_EQ(m_pFirst->Receive(300), "(none)");
    EXPECT_EQ(m_pSecond->Receive(10), "(none)");
    // TearDown deletes the source with an empty table.
}

// Datagrams "d0", "d1", ... sent from the client listener to port, queued before anything reads.
void SendNumbered(Listener& from, uint16_t port, int count)
{
    for (int i = 0; i < count; ++i) {
        char text[16];
        snprintf(text, sizeof text, "d%d", i);
        from.Send(port, text);
    }
}

// Waits until the socket's read event is signalled, that is, until datagrams wait there.
bool WaitReadable(CRukUdpSocket* socket)
{
    return plat::WaitForSingleObject(socket->m_hEvent, 5000) == WAIT_OBJECT_0;
}

TEST_F(Relay, ReadEventRelaysTheWaitingDatagramsInOrderWithinItsBudget)
{
    // More than one event's budget of 64 is waiting: the first event relays 64, the second the
    // rest, each in arrival order to each destination, and an event with nothing left relays
    // nothing and raises nothing.
    const int kCount = 100;
    SendNumbered(*m_pClient, m_SourcePort, kCount);
    ASSERT_TRUE(WaitReadable(m_Source));
    m_Source->Notify_Read();
    EXPECT_EQ(m_Source->m_RecvCount, 64);
    EXPECT_EQ(m_Source->m_SentCount, 128);
    m_Source->Notify_Read();
    EXPECT_EQ(m_Source->m_RecvCount, kCount);
    EXPECT_EQ(m_Source->m_SentCount, 2 * kCount);
    EXPECT_NO_THROW(m_Source->Notify_Read());
    EXPECT_EQ(m_Source->m_RecvCount, kCount);
    EXPECT_EQ(m_Source->m_RecvBytes, 10 * 2 + 90 * 3);
    for (int i = 0; i < kCount; ++i) {
        const std::string expected = "d" + std::to_string(i);
        ASSERT_EQ(m_pFirst->Receive(5000), expected);
        ASSERT_EQ(m_pSecond->Receive(5000), expected);
    }
}

// The multicast test receiver, quiet, bound to a free port; unicast datagrams reach it too.
class Receiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Library.reset(new CRukSocketLibrary());
        CRukSocketLibrary::SetInstance(m_Library.get());
        m_Thread.reset(new CRukSockThread(nullptr));
        m_pClient.reset(new Listener());
        m_Receiver = new CMyMulticastTestRecv({m_Thread->GetSockets(), &m_Record, &m_Notes}, kGroup, 0, kLoopback);
        m_Receiver->m_bQuiet = true;
        sockaddr_in bound;
        int length = sizeof bound;
        plat::getsockname(m_Receiver->m_Socket, reinterpret_cast<sockaddr*>(&bound), &length);
        m_Port = ntohs(bound.sin_port);
    }
    void TearDown() override
    {
        m_Thread.reset();
        m_pClient.reset();
        // The library's threads still run while it is destroyed: its lock stays published until
        // they have ended, as in the run.
        m_Library.reset();
        CRukSocketLibrary::SetInstance(nullptr);
    }

    // The receiver's record and the run's notes, which outlive the receiver.
    CMyReceiveSummary m_Record{CRukString("Multicast receiver"), true};
    CMyRunNotes m_Notes;
    std::unique_ptr<CRukSocketLibrary> m_Library;
    std::unique_ptr<CRukSockThread> m_Thread;
    std::unique_ptr<Listener> m_pClient;
    CMyMulticastTestRecv* m_Receiver = nullptr;
    uint16_t m_Port = 0;
};

TEST_F(Receiver, ReadEventWithNothingWaitingCountsNoDatagram)
{
    // A read event can come after an earlier event took its datagram: no datagram is counted.
    EXPECT_NO_THROW(m_Receiver->Notify_Read());
    EXPECT_EQ(m_Receiver->m_DatagramCount, 0);
    EXPECT_EQ(m_Receiver->m_ByteCount, 0);
}

TEST_F(Receiver, ReadEventCountsEveryWaitingDatagramWithinItsBudget)
{
    const int kCount = 100;
    SendNumbered(*m_pClient, m_Port, kCount);
    ASSERT_TRUE(WaitReadable(m_Receiver));
    m_Receiver->Notify_Read();
    EXPECT_EQ(m_Receiver->m_DatagramCount, 64);
    m_Receiver->Notify_Read();
    EXPECT_EQ(m_Receiver->m_DatagramCount, kCount);
    EXPECT_EQ(m_Receiver->m_ByteCount, 10 * 2 + 90 * 3);
    m_Receiver->Notify_Read();
    EXPECT_EQ(m_Receiver->m_DatagramCount, kCount);
}

}  // namespace
