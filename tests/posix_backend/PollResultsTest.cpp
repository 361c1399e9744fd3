// The POSIX backend's socket record against poll results that an application call has overtaken.
// A wait polls a selected socket without holding the socket's lock; a receive on another thread
// may take what that poll saw before the wait hands its results over. Those results must neither
// record a condition that is gone nor leave the socket out of later waits (the receive has
// re-enabled FD_READ and looked at the socket itself). The interleaving is made here step by
// step, with the wait's two halves called directly.
#include "platform/LoopbackAddress.h"
#include "platform/plat.h"
#include "posix_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>

namespace {

class PollResultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
        m_Event = plat::WSACreateEvent();
        ASSERT_NE(m_Event, WSA_INVALID_EVENT);
    }
    void TearDown() override
    {
        Close();
        plat::WSACloseEvent(m_Event);
        plat::WSACleanup();
    }

    // A selected socket (FD_READ, with FD_CLOSE for a stream) and the peer that sends to it.
    void Open(int type)
    {
        sockaddr_storage address = LoopbackAddress(AF_INET, 0);
        const int length = AddressLengthOf(AF_INET);
        if (type == SOCK_DGRAM) {
            m_Socket = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            ASSERT_EQ(plat::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), length), 0);
            m_Peer = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            int named = sizeof address;
            ASSERT_EQ(plat::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &named), 0);
            ASSERT_EQ(plat::connect(m_Peer, reinterpret_cast<sockaddr*>(&address), length), 0);
        } else {
            m_Listener = plat::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), length), 0);
            ASSERT_EQ(plat::listen(m_Listener, 1), 0);
            int named = sizeof address;
            ASSERT_EQ(plat::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &named), 0);
            m_Socket = plat::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), length), 0);
            m_Peer = plat::accept(m_Listener, nullptr, nullptr);
            ASSERT_NE(m_Peer, INVALID_SOCKET);
        }
        ASSERT_EQ(plat::WSAEventSelect(m_Socket, m_Event, type == SOCK_DGRAM ? FD_READ : FD_READ | FD_CLOSE), 0);
        m_State = plat::posix::FindSocket(m_Socket);
        ASSERT_TRUE(m_State);
    }
    void Close()
    {
        m_State.reset();
        for (SOCKET* s : {&m_Socket, &m_Peer, &m_Listener}) {
            if (*s != INVALID_SOCKET)
                plat::closesocket(*s);
            *s = INVALID_SOCKET;
        }
        plat::WSAResetEvent(m_Event);
    }

    SOCKET m_Socket = INVALID_SOCKET;
    SOCKET m_Peer = INVALID_SOCKET;
    SOCKET m_Listener = INVALID_SOCKET;
    WSAEVENT m_Event = WSA_INVALID_EVENT;
    std::shared_ptr<plat::posix::PosixSocket> m_State;
};

TEST_F(PollResultsTest, ResultsOvertakenByAReceiveNeitherRecordNorParkTheSocket)
{
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "stream");
        Open(type);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(plat::send(m_Peer, "first", 5, 0), 5);

        // The wait's first half: what to poll, and the poll, which sees the data.
        pollfd fd;
        uint64_t mark = 0;
        ASSERT_EQ(m_State->PreparePoll(&fd, 1, &mark), 1);
        ASSERT_EQ(::poll(&fd, 1, 0), 1);
        ASSERT_TRUE(fd.revents & POLLIN);

        // Another thread's receive takes the data before the wait goes on.
        char buffer[16];
        ASSERT_EQ(plat::recv(m_Socket, buffer, sizeof buffer, 0), 5);

        // The wait's second half with what its poll saw.
        m_State->PollDone(&fd, 1, mark);
        EXPECT_EQ(plat::WaitForSingleObject(m_Event, 0), WAIT_TIMEOUT) << "nothing is left to read";

        // Data that arrives now is recorded by the next wait.
        ASSERT_EQ(plat::send(m_Peer, "second", 6, 0), 6);
        EXPECT_EQ(plat::WaitForSingleObject(m_Event, 2000), WAIT_OBJECT_0) << "the socket was left out of the wait";
        WSANETWORKEVENTS record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(plat::WSAEnumNetworkEvents(m_Socket, m_Event, &record), 0);
        EXPECT_EQ(record.lNetworkEvents, FD_READ);
        Close();
    }
}

}  // namespace
