// Conformance of when network events are recorded: Windows records readiness as it arises, so
// what arose since the last sleeping wait is seen by a zero-time wait, by a wait that another
// handle ends at once and by an enumeration without any wait. The same table runs against
// Winsock (under Wine) and against the POSIX backend. Loopback only, ports chosen by the system.
#include "LoopbackAddress.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What makes the selected socket ready.
enum Readiness { eDatagramArrives, eStreamDataArrives, eStreamPeerCloses };

const char* NameOf(Readiness readiness)
{
    switch (readiness) {
    case eDatagramArrives:
        return "a datagram arrives";
    case eStreamDataArrives:
        return "stream data arrives";
    default:
        return "the stream's peer closes";
    }
}

// Winsock and two manual-reset events besides the socket's own, one set and one never set; Open
// makes a selected socket (FD_READ, and FD_CLOSE for a stream) with nothing recorded, and its
// peer.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(plat::WSAStartup(0x0202, &data), 0);
        m_set = plat::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        m_unset = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(m_set, nullptr);
        ASSERT_NE(m_unset, nullptr);
    }
    void TearDown() override
    {
        Close();
        plat::CloseHandle(m_set);
        plat::CloseHandle(m_unset);
        plat::WSACleanup();
    }

    void Open(Readiness readiness)
    {
        m_readiness = readiness;
        m_event = plat::WSACreateEvent();
        ASSERT_NE(m_event, WSA_INVALID_EVENT);
        if (readiness == eDatagramArrives) {
            m_socket = BoundSocket(SOCK_DGRAM, IPPROTO_UDP);
            m_peer = BoundSocket(SOCK_DGRAM, IPPROTO_UDP);
            m_address = AddressOf(m_socket);
        } else {
            // A connection made with plain blocking calls; m_socket is the connecting side.
            m_listener = BoundSocket(SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::listen(m_listener, 1), 0);
            m_address = AddressOf(m_listener);
            m_socket = plat::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            ASSERT_EQ(plat::connect(m_socket, reinterpret_cast<sockaddr*>(&m_address), AddressLengthOf(AF_INET)), 0)
                << plat::WSAGetLastError();
            m_peer = plat::accept(m_listener, nullptr, nullptr);
        }
        ASSERT_NE(m_socket, INVALID_SOCKET);
        ASSERT_NE(m_peer, INVALID_SOCKET);
        const long mask = readiness == eDatagramArrives ? FD_READ : FD_READ | FD_CLOSE;
        ASSERT_EQ(plat::WSAEventSelect(m_socket, m_event, mask), 0);
        ASSERT_EQ(plat::WaitForSingleObject(m_event, 0), WAIT_TIMEOUT) << "nothing is true yet";
    }
    void Close()
    {
        for (SOCKET* s : {&m_socket, &m_peer, &m_listener}) {
            if (*s != INVALID_SOCKET)
                plat::closesocket(*s);
            *s = INVALID_SOCKET;
        }
        if (m_event != WSA_INVALID_EVENT)
            plat::WSACloseEvent(m_event);
        m_event = WSA_INVALID_EVENT;
    }

    // The network event that the readiness records.
    long Expected() const { return m_readiness == eStreamPeerCloses ? FD_CLOSE : FD_READ; }

    // Makes the socket ready without any call on the socket itself. The host's loopback delivers
    // at once; Wine's server learns of it through its own poll, which it runs before it takes
    // the second of two further requests, so two waits on an unrelated event follow. They do not
    // involve the socket and record nothing in the POSIX backend.
    void Arise()
    {
        if (m_readiness == eStreamPeerCloses) {
            ASSERT_EQ(plat::closesocket(m_peer), 0);
            m_peer = INVALID_SOCKET;
        } else {
            const char data[] = "ready";
            int sent = m_readiness == eDatagramArrives
                           ? plat::sendto(m_peer, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&m_address),
                                          AddressLengthOf(AF_INET))
                           : plat::send(m_peer, data, sizeof data, 0);
            ASSERT_EQ(sent, static_cast<int>(sizeof data)) << plat::WSAGetLastError();
        }
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(plat::WaitForSingleObject(m_unset, 0), WAIT_TIMEOUT);
    }

    WSANETWORKEVENTS Enumerate()
    {
        WSANETWORKEVENTS record;
        std::memset(&record, 0, sizeof record);
        EXPECT_EQ(plat::WSAEnumNetworkEvents(m_socket, m_event, &record), 0) << plat::WSAGetLastError();
        return record;
    }
    DWORD WaitAny(HANDLE first, HANDLE second)
    {
        HANDLE handles[] = {first, second};
        return plat::WaitForMultipleObjects(2, handles, FALSE, 0);
    }

    Readiness m_readiness = eDatagramArrives;
    SOCKET m_socket = INVALID_SOCKET;
    SOCKET m_peer = INVALID_SOCKET;
    SOCKET m_listener = INVALID_SOCKET;
    WSAEVENT m_event = WSA_INVALID_EVENT;
    HANDLE m_set = nullptr;
    HANDLE m_unset = nullptr;
    // The selected datagram socket's address, or the listener's.
    sockaddr_storage m_address;

private:
    static SOCKET BoundSocket(int type, int protocol)
    {
        SOCKET s = plat::socket(AF_INET, type, protocol);
        sockaddr_storage loopback = LoopbackAddress(AF_INET, 0);
        EXPECT_EQ(plat::bind(s, reinterpret_cast<sockaddr*>(&loopback), AddressLengthOf(AF_INET)), 0)
            << plat::WSAGetLastError();
        return s;
    }
    static sockaddr_storage AddressOf(SOCKET s)
    {
        sockaddr_storage address;
        int length = sizeof address;
        EXPECT_EQ(plat::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return address;
    }
};

const DWORD kNoWait = 0xFFFFFFFF;

// Each row on a fresh socket for each kind of readiness: what the program does once the socket
// has become ready and the wait result it gets (kNoWait: it does not wait); the enumeration that
// follows holds the readiness's event.
TEST_F(RecordingTest, ReadinessIsSeenByEveryWaitAndByAnEnumerationWithoutAWait)
{
    struct Row {
        const char* what;
        std::function<DWORD()> act;
        DWORD wait;
    };
    const std::vector<Row> rows = {
        {"zero-time wait", [this] { return plat::WaitForSingleObject(m_event, 0); }, WAIT_OBJECT_0},
        {"enumeration without a wait", [] { return kNoWait; }, kNoWait},
        {"20 waits ended at once by an event already set",
         [this] {
             for (int i = 0; i < 20; ++i) {
                 DWORD result = WaitAny(m_set, m_event);
                 if (result != WAIT_OBJECT_0)
                     return result;
             }
             return static_cast<DWORD>(WAIT_OBJECT_0);
         },
         WAIT_OBJECT_0},
        {"wait for either, the socket's event first: the lowest signalled index",
         [this] { return WaitAny(m_event, m_set); }, WAIT_OBJECT_0},
        {"one-millisecond wait", [this] { return plat::WaitForSingleObject(m_event, 1); }, WAIT_OBJECT_0},
    };
    for (Readiness readiness : {eDatagramArrives, eStreamDataArrives, eStreamPeerCloses}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(NameOf(readiness)) + ", then " + row.what);
            Open(readiness);
            Arise();
            if (HasFatalFailure())
                return;
            DWORD result = row.act();
            if (row.wait != kNoWait) {
                EXPECT_EQ(result, row.wait);
            }
            WSANETWORKEVENTS record = Enumerate();
            EXPECT_EQ(record.lNetworkEvents, Expected());
            EXPECT_EQ(record.iErrorCode[FD_READ_BIT], 0);
            EXPECT_EQ(record.iErrorCode[FD_CLOSE_BIT], 0);
            Close();
        }
    }
}

// The wait that another handle ends at once records the readiness itself: the socket's event is
// set by then, and a read of the datagram afterwards leaves it set.
TEST_F(RecordingTest, AWaitEndedByAnotherHandleRecordsWhatItSawBeforeARead)
{
    Open(eDatagramArrives);
    Arise();
    ASSERT_EQ(WaitAny(m_set, m_event), WAIT_OBJECT_0);
    char buffer[16];
    EXPECT_GT(plat::recv(m_socket, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(plat::WaitForSingleObject(m_event, 0), WAIT_OBJECT_0);
}

}  // namespace
