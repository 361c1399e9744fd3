// The POSIX backend's socket record against poll results that an application call has overtaken.
// A wait polls a selected socket without holding the socket's lock; a receive on another thread
// may take what that poll saw before the wait hands its results over. Those results must neither
// record a condition that is gone nor leave the socket out of later waits (the receive has
// re-enabled FD_READ and looked at the socket itself). The interleaving is made here step by
// step, with the wait's two halves called directly.
#include "platform/loopback_address.h"
#include "platform/plat.h"
#include "posix_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>

namespace {

class PollResultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
        m_event = plat::WSACreateEvent();
        ASSERT_NE(m_event, WSA_INVALID_EVENT);
    }
    void TearDown() override {
        Close();
        plat::WSACloseEvent(m_event);
        plat::WSACleanup();
    }

    // A selected socket (FD_READ, with FD_CLOSE for a stream) and the peer that sends to it.
    void Open(int type) {
        sockaddr_storage address = LoopbackAddress(AF_INET, 0);
        const int length = AddressLengthOf(AF_INET);
        if (type == SOCK_DGRAM) {
            m_socket = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            ASSERT_EQ(plat::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0);
            m_peer = plat::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            int named = sizeof address;
            ASSERT_EQ(plat::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &named), 0);
            ASSERT_EQ(plat::connect(m_peer, reinterpret_cast<sockaddr*>(&address), length), 0);
        } else {
            m_listener = plat::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
            ASSERT_EQ(plat::listen(m_listener, 1), 0);
            int named = sizeof address;
            ASSERT_EQ(plat::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &named), 0);
            m_socket = plat::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::connect(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0);
            m_peer = plat::accept(m_listener, nullptr, nullptr);
            ASSERT_NE(m_peer, INVALID_SOCKET);
        }
        ASSERT_EQ(plat::WSAEventSelect(m_socket, m_event, type == SOCK_DGRAM ? FD_READ : FD_READ | FD_CLOSE), 0);
        m_state = plat::posix::FindSocket(m_socket);
        ASSERT_TRUE(m_state);
    }
    void Close() {
        m_state.reset();
        for (SOCKET* s : {&m_socket, &m_peer, &m_listener}) {
            if (*s != INVALID_SOCKET)
                plat::closesocket(*s);
            *s = INVALID_SOCKET;
        }
        plat::WSAResetEvent(m_event);
    }

    SOCKET m_socket = INVALID_SOCKET;
    SOCKET m_peer = INVALID_SOCKET;
    SOCKET m_listener = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
    std::shared_ptr<plat::posix::PosixSocket> m_state;
};

TEST_F(PollResultsTest, ResultsOvertakenByAReceiveNeitherRecordNorParkTheSocket) {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "datagram" : "stream");
        Open(type);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(plat::send(m_peer, "first", 5, 0), 5);

        // The wait's first half: what to poll, and the poll, which sees the data.
        pollfd fd;
        uint64_t mark = 0;
        ASSERT_EQ(m_state->PreparePoll(&fd, 1, &mark), 1);
        ASSERT_EQ(::poll(&fd, 1, 0), 1);
        ASSERT_TRUE(fd.revents & POLLIN);

        // Another thread's receive takes the data before the wait goes on.
        char buffer[16];
        ASSERT_EQ(plat::recv(m_socket, buffer, sizeof buffer, 0), 5);

        // The wait's second half with what its poll saw.
        m_state->PollDone(&fd, 1, mark);
        EXPECT_EQ(plat::WaitForSingleObject(m_event, 0), WAIT_TIMEOUT) << "nothing is left to read";

        // Data that arrives now is recorded by the next wait.
        ASSERT_EQ(plat::send(m_peer, "second", 6, 0), 6);
        EXPECT_EQ(plat::WaitForSingleObject(m_event, 2000), WAIT_OBJECT_0) << "the socket was left out of the wait";
        WSANETWORKEVENTS record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(plat::WSAEnumNetworkEvents(m_socket, m_event, &record), 0);
        EXPECT_EQ(record.lNetworkEvents, FD_READ);
        Close();
    }
}

}  // namespace
