// CRukUdpSocket and CRukUdpServer on loopback: binding, sending and receiving with source
// records, the readable mark, and the error texts.
#include "SocketHelpers.h"

#include "socket2/CRukUdpSocket.h"

#include <string>
#include <vector>

using namespace sktest;

namespace {

// The port a socket is bound to, asked of the system.
uint16_t BoundPort(CRukSocket* socket)
{
    sockaddr_in6 address;
    memset(&address, 0, sizeof(address));
    int length = sizeof(address);
    EXPECT_EQ(0, plat::getsockname(socket->m_Socket, (sockaddr*)&address, &length));
    // sin_port and sin6_port sit at the same place.
    return Host16(address.sin6_port);
}

// A server that keeps every datagram its Notify_Read takes.
class CRecordingUdpServer : public CRukUdpServer {
public:
    CRecordingUdpServer(CRukFdSockets* registry, uint16_t port) : CRukUdpServer(registry, port) {}
    CRecordingUdpServer(CRukFdSockets* registry, uint16_t port, const uint8_t* ipv6)
        : CRukUdpServer(registry, port, ipv6)
    {
    }

    int Notify_Read() override
    {
        char buffer[2048];
        int length = RecvFrom(buffer, sizeof(buffer));
        m_Received.push_back(std::string(buffer, length));
        return 0;
    }

    std::vector<std::string> m_Received;
};

class UdpSocket : public SocketTest {
protected:
    // Pumps the registry until the socket's RecvFrom takes a datagram; its length, -1 if none came.
    int ReceiveOne(CRukUdpSocket* socket, char* buffer, int size)
    {
        int length = -1;
        EXPECT_TRUE(PumpUntil([&] {
            try {
                length = socket->RecvFrom(buffer, size);
                return true;
            } catch (XTOOSockErr& error) {
                EXPECT_EQ(WSAEWOULDBLOCK, error.GetCode());
                return false;
            }
        }));
        return length;
    }
};

}  // namespace

TEST_F(UdpSocket, Ipv4ServerOnPortZeroBindsEphemeralPortAndRegistersInModeAll)
{
    CRukUdpServer* server = new CRukUdpServer(m_Registry.get(), 0);
    EXPECT_NE(0, BoundPort(server));
    // The destination record keeps what was bound: family and port 0 on 0.0.0.0.
    EXPECT_EQ(AF_INET, server->m_DstAddr4.sin_family);
    EXPECT_EQ(0, server->m_DstAddr4.sin_port);
    EXPECT_EQ(0u, server->m_DstAddr4.sin_addr.s_addr);
    EXPECT_EQ(AF_INET, server->m_Family);
    EXPECT_TRUE(m_Registry->IsRegistered(server));
    EXPECT_EQ(eAll, server->GetFdMode());
    EXPECT_EQ(nullptr, server->m_pTcp);
}

TEST_F(UdpSocket, SecondServerOnSamePortFailsWithAddressInUseAndFirstKeepsWorking)
{
    CRecordingUdpServer* first = new CRecordingUdpServer(m_Registry.get(), 0);
    uint16_t port = BoundPort(first);
    try {
        new CRukUdpServer(m_Registry.get(), port);
        FAIL() << "the second bind succeeded";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(WSAEADDRINUSE, error.GetCode());
        EXPECT_EQ(SockErrText("bind()", WSAEADDRINUSE), error.GetText());
        EXPECT_EQ(0u, std::string(error.GetText()).find("bind() WSAEADDRINUSE"));
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_EQ(1, m_Registry->GetSocketCount());

    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    sender->SendTo(kLoopback4, port, "still here", 11);
    ASSERT_TRUE(PumpUntil([&] { return first->m_Received.size() == 1; }));
    EXPECT_STREQ("still here", first->m_Received[0].c_str());
}

TEST_F(UdpSocket, ServersThatShareAPortAllBindItAndAPortHeldByAnotherIsNamed)
{
    CRukUdpServer* first = new CRukUdpServer(m_Registry.get(), 0, CRukUdpServer::eSharedPort);
    const uint16_t port = BoundPort(first);
    CRukUdpServer* second = new CRukUdpServer(m_Registry.get(), port, CRukUdpServer::eSharedPort);
    EXPECT_EQ(port, BoundPort(second));
    EXPECT_EQ(2, m_Registry->GetSocketCount());

    // A socket that holds its port for itself keeps it; the error says which port. (Linux says
    // the address is in use, Windows that access is denied.)
    CRukUdpServer* holder = new CRukUdpServer(m_Registry.get(), 0);
    const uint16_t held = BoundPort(holder);
    try {
        new CRukUdpServer(m_Registry.get(), held, CRukUdpServer::eSharedPort);
        FAIL() << "a held port was shared";
    } catch (XTOOSockErr& error) {
        EXPECT_TRUE(error.GetCode() == WSAEADDRINUSE || error.GetCode() == WSAEACCES) << error.GetCode();
        EXPECT_EQ(SockErrText(("bind() to port " + std::to_string(held)).c_str(), error.GetCode()), error.GetText());
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_EQ(3, m_Registry->GetSocketCount());
}

TEST_F(UdpSocket, Ipv6ServerOnAddressThatIsNotLocalFailsWithAddressNotAvailable)
{
    // 2001:db8::1, the documentation prefix, is never a local address.
    const uint8_t address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    try {
        new CRukUdpServer(m_Registry.get(), 0, address);
        FAIL() << "bound to a foreign address";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(WSAEADDRNOTAVAIL, error.GetCode());
        EXPECT_EQ(SockErrText("bind()", WSAEADDRNOTAVAIL), error.GetText());
    }
    EXPECT_EQ(0, m_Registry->GetSocketCount());
}

TEST_F(UdpSocket, SendToAndRecvFromFillRecordsAndTimeStampsForBothFamilies)
{
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        uint8_t any6[16] = {0};
        CRukUdpServer* receiver =
            family == AF_INET ? new CRukUdpServer(m_Registry.get(), 0) : new CRukUdpServer(m_Registry.get(), 0, any6);
        CRukUdpServer* sender =
            family == AF_INET ? new CRukUdpServer(m_Registry.get(), 0) : new CRukUdpServer(m_Registry.get(), 0, any6);
        uint16_t receiverPort = BoundPort(receiver);
        uint16_t senderPort = BoundPort(sender);
        EXPECT_EQ(-1, sender->m_TimeStamps[3]);
        EXPECT_EQ(-1, receiver->m_TimeStamps[2]);

        const char payload[] = "Data #1";
        if (family == AF_INET) {
            sender->SendTo(kLoopback4, receiverPort, payload, sizeof(payload));
            EXPECT_EQ(AF_INET, sender->m_DstAddr4.sin_family);
            EXPECT_EQ(Net16(receiverPort), sender->m_DstAddr4.sin_port);
            EXPECT_EQ(kLoopback4, Host32(sender->m_DstAddr4.sin_addr.s_addr));
        } else {
            sender->SendTo(Loopback6(), receiverPort, payload, sizeof(payload));
            EXPECT_EQ(AF_INET6, sender->m_DstAddr6.sin6_family);
            EXPECT_EQ(Net16(receiverPort), sender->m_DstAddr6.sin6_port);
            EXPECT_EQ(0, memcmp(&sender->m_DstAddr6.sin6_addr, Loopback6(), 16));
            EXPECT_EQ(0u, sender->m_DstAddr6.sin6_flowinfo);
            EXPECT_EQ(0u, sender->m_DstAddr6.sin6_scope_id);
        }
        EXPECT_NE(-1, sender->m_TimeStamps[3]);

        char buffer[64];
        ASSERT_EQ((int)sizeof(payload), ReceiveOne(receiver, buffer, sizeof(buffer)));
        EXPECT_STREQ(payload, buffer);
        EXPECT_NE(-1, receiver->m_TimeStamps[2]);
        if (family == AF_INET) {
            EXPECT_EQ(AF_INET, receiver->m_SrcAddr4.sin_family);
            EXPECT_EQ(Net16(senderPort), receiver->m_SrcAddr4.sin_port);
            EXPECT_EQ(kLoopback4, Host32(receiver->m_SrcAddr4.sin_addr.s_addr));
        } else {
            EXPECT_EQ(AF_INET6, receiver->m_SrcAddr6.sin6_family);
            EXPECT_EQ(Net16(senderPort), receiver->m_SrcAddr6.sin6_port);
            EXPECT_EQ(0, memcmp(&receiver->m_SrcAddr6.sin6_addr, Loopback6(), 16));
        }
        delete receiver;
        delete sender;
    }
}

TEST_F(UdpSocket, Ipv6ServerOnTheUnspecifiedAddressReceivesAndAnswersIpv4)
{
    // Dual stack on every system: an IPv4 datagram arrives from the sender's IPv4-mapped address,
    // and the answer sent there reaches the IPv4 sender.
    uint8_t any6[16] = {0};
    CRecordingUdpServer* receiver = new CRecordingUdpServer(m_Registry.get(), 0, any6);
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    const uint16_t receiverPort = BoundPort(receiver);
    const uint16_t senderPort = BoundPort(sender);
    sender->SendTo(kLoopback4, receiverPort, "v4", 3);
    ASSERT_TRUE(PumpUntil([&] { return !receiver->m_Received.empty(); }, 5000)) << "no IPv4 datagram on ::";
    EXPECT_EQ(std::string("v4", 3), receiver->m_Received[0]);
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    EXPECT_EQ(AF_INET6, receiver->m_SrcAddr6.sin6_family);
    EXPECT_EQ(0, memcmp(&receiver->m_SrcAddr6.sin6_addr, mapped, 16));
    EXPECT_EQ(Net16(senderPort), receiver->m_SrcAddr6.sin6_port);

    receiver->SendTo(mapped, senderPort, "back", 5);
    char buffer[16];
    EXPECT_EQ(5, ReceiveOne(sender, buffer, sizeof(buffer)));
    EXPECT_STREQ("back", buffer);
    EXPECT_EQ(kLoopback4, Host32(sender->m_SrcAddr4.sin_addr.s_addr));
    EXPECT_EQ(Net16(receiverPort), sender->m_SrcAddr4.sin_port);
    delete receiver;
    delete sender;
}

TEST_F(UdpSocket, RegistryDeliversEveryDatagramThroughNotifyRead)
{
    CRecordingUdpServer* receiver = new CRecordingUdpServer(m_Registry.get(), 0);
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    uint16_t port = BoundPort(receiver);
    for (int i = 0; i < 5; ++i) {
        std::string text = "Data #" + std::to_string(i);
        sender->SendTo(kLoopback4, port, text.c_str(), (int)text.size() + 1);
    }
    ASSERT_TRUE(PumpUntil([&] { return receiver->m_Received.size() == 5; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(("Data #" + std::to_string(i)).c_str(), receiver->m_Received[i].c_str());
    // Nothing more arrives.
    PumpFor(100);
    EXPECT_EQ(5u, receiver->m_Received.size());
}

TEST_F(UdpSocket, RecvFromTooSmallFailsWithMessageSizeAndConsumesTheDatagram)
{
    CRukUdpServer* receiver = new CRukUdpServer(m_Registry.get(), 0);
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    uint16_t port = BoundPort(receiver);
    char big[100];
    memset(big, 'x', sizeof(big));
    sender->SendTo(kLoopback4, port, big, sizeof(big));
    sender->SendTo(kLoopback4, port, "small", 6);
    SleepMs(50);

    // A readable mark set by the dispatch stays as it was when the receive fails.
    m_Registry->StoreMode(receiver, eAll | eReadReady);
    char buffer[10];
    try {
        receiver->RecvFrom(buffer, sizeof(buffer));
        FAIL() << "a 100-byte datagram fitted into 10 bytes";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(WSAEMSGSIZE, error.GetCode());
        EXPECT_EQ(SockErrText("recvfrom()", WSAEMSGSIZE), error.GetText());
    }
    EXPECT_EQ(eAll | eReadReady, receiver->GetFdMode());
    EXPECT_EQ(-1, receiver->m_TimeStamps[2]);
    EXPECT_TRUE(m_Registry->IsRegistered(receiver));

    // The big datagram is gone: the next receive gets the small one.
    EXPECT_EQ(6, receiver->RecvFrom(buffer, sizeof(buffer)));
    EXPECT_STREQ("small", buffer);
}

TEST_F(UdpSocket, RecvFromIfWaitingTellsATooLongDatagramAndAnEmptyQueueApartWithoutRaising)
{
    CRukUdpServer* receiver = new CRukUdpServer(m_Registry.get(), 0);
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    const uint16_t port = BoundPort(receiver);
    char big[100];
    memset(big, 'x', sizeof(big));
    sender->SendTo(kLoopback4, port, big, sizeof(big));
    sender->SendTo(kLoopback4, port, "small", 6);
    SleepMs(50);

    char buffer[10];
    EXPECT_EQ(CRukUdpSocket::eTooLong, receiver->RecvFromIfWaiting(buffer, sizeof(buffer)));
    // The datagram that did not fit is gone; its sender is known.
    EXPECT_EQ(BoundPort(sender), Host16(receiver->m_SrcAddr4.sin_port));
    EXPECT_EQ(6, receiver->RecvFromIfWaiting(buffer, sizeof(buffer)));
    EXPECT_STREQ("small", buffer);
    EXPECT_EQ(CRukUdpSocket::eNothingWaiting, receiver->RecvFromIfWaiting(buffer, sizeof(buffer)));
    EXPECT_TRUE(m_Registry->IsRegistered(receiver));
}

TEST_F(UdpSocket, ReceiveWaitingTakesABatchWithSourcesAndTooLongOnesAndClearsTheReadableMark)
{
    CRukUdpServer* receiver = new CRukUdpServer(m_Registry.get(), 0);
    CRukUdpServer* first = new CRukUdpServer(m_Registry.get(), 0);
    CRukUdpServer* second = new CRukUdpServer(m_Registry.get(), 0);
    const uint16_t port = BoundPort(receiver);
    char big[100];
    memset(big, 'x', sizeof(big));
    first->SendTo(kLoopback4, port, "one", 3);
    second->SendTo(kLoopback4, port, big, sizeof(big));
    second->SendTo(kLoopback4, port, "three", 5);
    SleepMs(50);

    m_Registry->StoreMode(receiver, eAll | eReadReady);
    char rooms[4][10];
    CRukUdpSocket::SDatagram batch[4];
    for (int i = 0; i < 4; ++i)
        batch[i].m_pBuffer = rooms[i];
    ASSERT_EQ(3, receiver->ReceiveWaiting(batch, 4, sizeof(rooms[0])));
    EXPECT_EQ(eAll, receiver->GetFdMode());
    EXPECT_NE(-1, receiver->m_TimeStamps[2]);
    const int lengths[] = {3, CRukUdpSocket::eTooLong, 5};
    const uint16_t senders[] = {BoundPort(first), BoundPort(second), BoundPort(second)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lengths[i], batch[i].m_Length) << i;
        receiver->SetSource(batch[i]);
        EXPECT_EQ(AF_INET, receiver->m_SrcAddr4.sin_family) << i;
        EXPECT_EQ(senders[i], Host16(receiver->m_SrcAddr4.sin_port)) << i;
    }
    EXPECT_EQ("one", std::string(rooms[0], 3));
    EXPECT_EQ("three", std::string(rooms[2], 5));
    // Nothing left: no datagram, no failure, and the mark stays cleared.
    m_Registry->StoreMode(receiver, eAll | eReadReady);
    EXPECT_EQ(0, receiver->ReceiveWaiting(batch, 4, sizeof(rooms[0])));
    EXPECT_NO_THROW(receiver->RaiseFailureAfterBatch());
    EXPECT_EQ(eAll, receiver->GetFdMode());
}

TEST_F(UdpSocket, RecvFromWithNothingWaitingFailsWithWouldBlockAndKeepsTheSocket)
{
    CRukUdpServer* receiver = new CRukUdpServer(m_Registry.get(), 0);
    char buffer[16];
    try {
        receiver->RecvFrom(buffer, sizeof(buffer));
        FAIL() << "received from an empty socket";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(WSAEWOULDBLOCK, error.GetCode());
        EXPECT_EQ(SockErrText("recvfrom()", WSAEWOULDBLOCK), error.GetText());
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_TRUE(m_Registry->IsRegistered(receiver));
}

TEST_F(UdpSocket, RecvFromClearsTheReadableMarkOfARegisteredSocketOnly)
{
    CRukUdpServer* receiver = new CRukUdpServer(m_Registry.get(), 0);
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    uint16_t port = BoundPort(receiver);
    sender->SendTo(kLoopback4, port, "a", 2);
    SleepMs(50);
    m_Registry->StoreMode(receiver, eRead | eClose | eReadReady | eWriteReady);
    char buffer[16];
    EXPECT_EQ(2, receiver->RecvFrom(buffer, sizeof(buffer)));
    EXPECT_EQ(eRead | eClose | eWriteReady, receiver->GetFdMode());

    // A socket that is not registered is received from without the registry learning of it.
    CRukUdpSocket* loose = new CRukUdpSocket(m_Registry.get(), AF_INET);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    ASSERT_EQ(0, plat::bind(loose->m_Socket, (const sockaddr*)&address, sizeof(address)));
    sender->SendTo(kLoopback4, BoundPort(loose), "b", 2);
    SleepMs(50);
    EXPECT_EQ(2, loose->RecvFrom(buffer, sizeof(buffer)));
    EXPECT_FALSE(m_Registry->IsRegistered(loose));
    EXPECT_EQ(0, loose->GetFdMode());
    EXPECT_EQ(2, m_Registry->GetSocketCount());
    delete loose;
}

TEST_F(UdpSocket, SendToAFailingDestinationRaisesSendToWithoutTheSocket)
{
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    // An IPv4 socket cannot send to an IPv6 record.
    try {
        sender->SendTo(Loopback6(), 9, "x", 1);
        FAIL() << "an IPv4 socket sent to an IPv6 address";
    } catch (XTOOSockErr& error) {
        EXPECT_NE(0, error.GetCode());
        EXPECT_EQ(SockErrText("sendto ()", error.GetCode()), error.GetText());
        EXPECT_EQ(nullptr, error.GetSocket());
    }
    EXPECT_EQ(-1, sender->m_TimeStamps[3]);
    EXPECT_TRUE(m_Registry->IsRegistered(sender));
}

TEST_F(UdpSocket, MulticastOptionsSucceedOnTheDefaultInterfaceAndReportTheirOwnTexts)
{
    CRukUdpServer* sender = new CRukUdpServer(m_Registry.get(), 0);
    EXPECT_NO_THROW(sender->SetMulticastIfAndTtl(0, 0));
    int32_t ttl = -1;
    int length = 4;
    ASSERT_EQ(0, plat::getsockopt(sender->m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, (char*)&ttl, &length));
    EXPECT_EQ(0, ttl);

    // An interface that is not local fails the first option, and the TTL is left as it was.
    try {
        sender->SetMulticastIfAndTtl(0xC0000201u, 5);
        FAIL() << "192.0.2.1 accepted as a multicast interface";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(SockErrText("setsockopt(for IPPROTO_IP, IP_MULTICAST_IF) failed", error.GetCode()), error.GetText());
    }
    ttl = -1;
    length = 4;
    ASSERT_EQ(0, plat::getsockopt(sender->m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, (char*)&ttl, &length));
    EXPECT_EQ(0, ttl);

    // A unicast address is not a group to join.
    try {
        sender->JoinGroup(kLoopback4, 0);
        FAIL() << "joined 127.0.0.1 as a multicast group";
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(SockErrText("setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed", error.GetCode()),
                  error.GetText());
    }
    EXPECT_TRUE(m_Registry->IsRegistered(sender));
}
