// A TCP client and a UDP echo server run by a real socket thread, with their peers on the test's
// thread: the whole road from connect to the thread ending by itself when its last socket goes.
#include "SocketHelpers.h"

#include "socket2/CRukSockThread.h"
#include "socket2/CRukTcpSocket.h"
#include "socket2/CRukUdpSocket.h"

#include <string>

using namespace sktest;

namespace {

// What the client saw; read by the test thread only after the socket thread has ended.
struct ClientLog {
    int connected = 0;
    uint16_t port = 0;
    std::string text;
    std::string data;
    bool sawEnd = false;
    int error = 0;
    bool destroyed = false;
};

// Sends "ping" when connected, collects what arrives and ends itself when the peer has closed,
// whether the end is seen by a read (-1) or by the close timer (9999).
class CPingClient : public CRukTcpSocket {
public:
    CPingClient(CRukFdSockets* registry, ClientLog* log) : CRukTcpSocket(registry), m_pLog(log)
    {
        registry->AddSocket(this);
    }
    ~CPingClient() override { m_pLog->destroyed = true; }

    int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text) override
    {
        ++m_pLog->connected;
        m_pLog->port = port;
        m_pLog->text = text;
        Send("ping", 4);
        return eRead | eClose;
    }
    int Notify_Read() override
    {
        char buffer[256];
        int received = Recv(buffer, sizeof(buffer));
        if (received < 0) {
            m_pLog->sawEnd = true;
            RaiseSockClose(this);
        }
        m_pLog->data.append(buffer, received);
        return 0;
    }
    int Notify_Error() override
    {
        m_pLog->error = plat::WSAGetLastError();
        RaiseSockClose(this);
    }

private:
    ClientLog* m_pLog;
};

// Echoes every datagram to its sender and ends itself after `limit` of them.
class CEchoServer : public CRukUdpServer {
public:
    CEchoServer(CRukFdSockets* registry, int limit) : CRukUdpServer(registry, 0), m_Limit(limit) {}

    int Notify_Read() override
    {
        char buffer[2048];
        int length = RecvFrom(buffer, sizeof(buffer));
        uint32_t source = Host32(m_SrcAddr4.sin_addr.s_addr);
        SendTo(source, Host16(m_SrcAddr4.sin_port), buffer, length);
        if (++m_Count == m_Limit)
            RaiseSockClose(this);
        return 0;
    }

private:
    int m_Limit;
    int m_Count = 0;
};

class TcpConcurrency : public LibraryFixture {};
class UdpConcurrency : public LibraryFixture {};

}  // namespace

TEST_F(TcpConcurrency, ClientOnASocketThreadConnectsExchangesAndEndsWhenThePeerCloses)
{
    Listener6 listener;
    ClientLog log;
    {
        CRukSockThread thread;
        CPingClient* client = new CPingClient(thread.GetSockets(), &log);
        std::string target = "[::1]:" + std::to_string(listener.m_Port);
        // Connect before the thread runs, as the program's tools do.
        EXPECT_EQ(1, client->Connect(target.c_str()));
        ASSERT_TRUE(thread.Create());

        ASSERT_NE(INVALID_SOCKET, listener.Accept());
        char buffer[8] = {0};
        int got = 0;
        for (int i = 0; i < 4 && got < 4; ++i) {
            int r = plat::recv(listener.m_Peer, buffer + got, 4 - got, 0);
            if (r <= 0)
                break;
            got += r;
        }
        EXPECT_EQ(4, got);
        EXPECT_STREQ("ping", buffer);
        EXPECT_EQ(4, plat::send(listener.m_Peer, "pong", 4, 0));
        listener.ClosePeer();

        // The client ends itself, and the thread ends with its last socket.
        ASSERT_EQ(WAIT_OBJECT_0, plat::WaitForSingleObject(thread.ThreadHandle(), 10000));
        DWORD exitCode = 99;
        EXPECT_TRUE(plat::GetExitCodeThread(thread.ThreadHandle(), &exitCode));
        EXPECT_EQ(0u, exitCode);
    }
    EXPECT_EQ(1, log.connected);
    EXPECT_EQ(listener.m_Port, log.port);
    EXPECT_EQ("::1", log.text);
    EXPECT_EQ("pong", log.data);
    EXPECT_TRUE(log.sawEnd || log.error == 9999) << log.error;
    EXPECT_TRUE(log.destroyed);
}

TEST_F(UdpConcurrency, EchoServerOnASocketThreadAnswersEveryDatagramAndEndsItself)
{
    const int kDatagrams = 10;
    CRukSockThread thread;
    CEchoServer* server = new CEchoServer(thread.GetSockets(), kDatagrams);
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    int length = sizeof(to);
    ASSERT_EQ(0, plat::getsockname(server->m_Socket, (sockaddr*)&to, &length));
    const uint16_t port = Host16(to.sin_port);
    ASSERT_TRUE(thread.Create());

    SOCKET peer = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    WSAEVENT event = plat::WSACreateEvent();
    ASSERT_EQ(0, plat::WSAEventSelect(peer, event, FD_READ));
    to.sin_family = AF_INET;
    to.sin_port = Net16(port);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    memcpy(&to.sin_addr, loopback, 4);
    for (int i = 0; i < kDatagrams; ++i) {
        std::string text = "Data #" + std::to_string(i);
        ASSERT_EQ((int)text.size() + 1,
                  plat::sendto(peer, text.c_str(), (int)text.size() + 1, 0, (const sockaddr*)&to, sizeof(to)));
        ASSERT_EQ(WAIT_OBJECT_0, plat::WaitForSingleObject(event, 5000)) << i;
        WSANETWORKEVENTS record;
        plat::WSAEnumNetworkEvents(peer, event, &record);
        char answer[64] = {0};
        EXPECT_EQ((int)text.size() + 1, plat::recvfrom(peer, answer, sizeof(answer), 0, nullptr, nullptr));
        EXPECT_STREQ(text.c_str(), answer);
    }
    EXPECT_EQ(WAIT_OBJECT_0, plat::WaitForSingleObject(thread.ThreadHandle(), 10000));
    EXPECT_EQ(0, thread.GetSockets()->GetSocketCount());
    plat::closesocket(peer);
    plat::WSACloseEvent(event);
}
