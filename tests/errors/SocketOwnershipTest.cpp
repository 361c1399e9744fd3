// Errors that carry a socket own it: the socket ends exactly once, with the last copy.
#include "Errors/XTOOErrors.h"
#include "platform/plat.h"
#include "socket2/CRukSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A datagram socket outside any registry that counts its destruction.
class CCountedSocket : public CRukSocket {
public:
    // The counter is borrowed and must outlive the socket, since the destructor writes to it.
    explicit CCountedSocket(std::atomic<int>* deaths) : CRukSocket(nullptr, AF_INET, SOCK_DGRAM, 0), m_pDeaths(deaths)
    {
    }
    // Counting in the destructor shows a missing delete as well as a double one. The counter is
    // atomic because the last holder may be on any thread.
    ~CCountedSocket() override { m_pDeaths->fetch_add(1); }
    // Errors the socket raises itself put this text in front of the place, as in "counted:recv ()
    // ...".
    const char* GetDescription() override { return "counted"; }

    std::atomic<int>* m_pDeaths;
};

class SocketOwnership : public testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        // 0x0202 asks for Winsock 2.2. Each successful start needs its own cleanup, which TearDown
        // makes.
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
    }
    void TearDown() override { plat::WSACleanup(); }

    std::atomic<int> m_Deaths{0};
};

TEST_F(SocketOwnership, SockErrDestroysItsSocketWithTheLastCopy)
{
    CCountedSocket* socket = new CCountedSocket(&m_Deaths);
    {
        // From here the error owns the socket, and the test must not delete it.
        XTOOSockErr first("send ()", socket, "peer", 10054);
        EXPECT_EQ(first.GetSocket(), socket);
        {
            XTOOSockErr second(first);
            XTOOError third;
            third = second;
            EXPECT_EQ(second.GetSocket(), socket);
        }
        EXPECT_EQ(m_Deaths.load(), 0) << "copies gone, the first handle still holds the body";
        XTOOSockErr moved = first;
        // The first handle moves to another body, so the socket now depends on the copy in moved
        // alone.
        first = XTOOSockErr("x", nullptr, nullptr, 0);
        EXPECT_EQ(m_Deaths.load(), 0);
        EXPECT_EQ(moved.GetSocket(), socket);
    }
    EXPECT_EQ(m_Deaths.load(), 1);
}

TEST_F(SocketOwnership, AssigningOverTheLastCopyDestroysTheSocket)
{
    XTOOError holder = XTOOSockClose(new CCountedSocket(&m_Deaths));
    EXPECT_EQ(m_Deaths.load(), 0);
    // An empty handle takes no new body but still releases the old one, and the socket ends with
    // it.
    holder = XTOOError();
    EXPECT_EQ(m_Deaths.load(), 1);
}

TEST_F(SocketOwnership, RaisedErrorsEndTheirSocketAfterTheHandler)
{
    CCountedSocket* closing = new CCountedSocket(&m_Deaths);
    try {
        RaiseSockClose(closing);
    } catch (XTOOSockClose& error) {
        EXPECT_EQ(error.GetSocket(), closing);
        EXPECT_STREQ(error.GetText(), "");
        // The exception object lives until the handler ends and keeps the socket alive. After the
        // closing brace the pointer must not be used.
        EXPECT_EQ(m_Deaths.load(), 0);
    }
    EXPECT_EQ(m_Deaths.load(), 1);

    // The socket's own raise: the error takes the socket and its description.
    CCountedSocket* failing = new CCountedSocket(&m_Deaths);
    try {
        plat::WSASetLastError(9999);
        // The socket hands itself to the error it throws, so this call is only for sockets made
        // with new. When the handler ends, the object it was called on is gone.
        failing->RaiseError("recv ()");
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(error.GetSocket(), failing);
        EXPECT_EQ(error.GetCode(), 9999);
        EXPECT_STREQ(error.GetText(), "counted:recv () Connection is closed by remote host");
    }
    EXPECT_EQ(m_Deaths.load(), 2);

    // A named error leaves the socket with its owner.
    CCountedSocket kept(&m_Deaths);
    try {
        plat::WSASetLastError(9999);
        kept.RaiseNamedError("sendto ()");
    } catch (XTOOSockErr& error) {
        EXPECT_EQ(error.GetSocket(), nullptr);
        EXPECT_STREQ(error.GetText(), "counted:sendto () Connection is closed by remote host");
    }
    EXPECT_EQ(m_Deaths.load(), 2);
}

// Copies of one socket-owning error dropped on several threads: the socket ends once.
TEST_F(SocketOwnership, ConcurrencyLastCopyOnAnyThreadEndsTheSocketOnce)
{
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        {
            // The block ends before the threads are joined, so this handle is dropped while they
            // may still run and any holder can be the last.
            XTOOSockErr error("send ()", new CCountedSocket(&m_Deaths), nullptr, 9999);
            for (int t = 0; t < 4; ++t) {
                // Each copy is made here on the starting thread, so its reference is counted
                // before the original can go away.
                threads.emplace_back([copy = XTOOSockErr(error)]() mutable {
                    XTOOError other;
                    // The first pass takes a reference; the later ones assign the same body over
                    // itself, which moves the shared count up and down while the other threads do
                    // the same.
                    for (int i = 0; i < 20; ++i)
                        other = copy;
                });
            }
        }
        for (std::thread& thread : threads)
            thread.join();
        // Read only after the joins, when each thread has dropped its copy. The counter is not
        // reset between rounds, so round 0 expects 1 and round 19 expects 20.
        EXPECT_EQ(m_Deaths.load(), round + 1);
    }
}

}  // namespace
