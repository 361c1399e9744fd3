// The socket object model and the registry's wait and dispatch, with real datagram sockets on
// loopback.
#include "SocketHelpers.h"

#include "threads/RukClock.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace sktest;

namespace {

// Drives a CRukFdSockets registry by hand on the test's own thread: a test makes sockets, sets
// their callbacks, and each WaitAndDispatch makes one wait and runs the callbacks that are due. A
// callback steers its socket through its return value, a change word that ApplyFdModeChange turns
// into the next mode, and leaves a trace in a shared log that the test compares afterwards.
// Registered sockets are heap objects that end by DeleteAllSockets, by an explicit delete or by an
// error that owns them, so the plain pointers kept here are dead after that.
class FrameworkRegistry : public LibraryFixture {
protected:
    // Waits and dispatches until `done` holds or `passes` waits have been made.
    template <class F>
    void StepUntil(CRukFdSockets& registry, F done, int passes = 50)
    {
        registry.SetWaitTimeout(0, 100000);
        // A wait lasts at most 100 ms, so a condition that never holds costs about 5 s. Running
        // out of passes is not reported, and a failed ASSERT leaves only this helper, so callers
        // must check the outcome themselves.
        for (int i = 0; i < passes && !done(); ++i)
            ASSERT_GE(registry.WaitAndDispatch(), 0);
    }
};

TEST(FrameworkFdMode, ChangeWordArithmetic)
{
    // The low bits of a change set flags, and the bits eight places higher clear them, with
    // clearing applied last. For mode 7 and change 0x207: 7 | 7 is 7, then 0x200 takes out bit 2,
    // which leaves 5.
    const struct {
        int mode;
        int change;
        int expected;
    } table[] = {
        {7, 0x207, 5},                  // eAll | eDisableWrite: read and close, no write
        {0xF, 0x800, 7},                // end of a connect phase
        {7, 0x100, 6},                  // eDisableRead
        {7, 0, 7},                      // no change
        {4, 0x8 | 0x4, 0xC},            // connect with close watch
        {5, 0x10000, 0x10005},          // readable mark set
        {0x30005, 0x1000000, 0x20005},  // readable mark cleared
        {0x30005, 0x3000000, 5},        // both marks cleared
        {7, 0x1F00, 0},                 // every low flag cleared; clearing bits never stored
        {7, 0x10, 0x17},                // eSuspend
        {0x17, 0x1000, 7},              // eSuspend cleared
        {0, 0x1F1F, 0},                 // set and clear at once: clear wins
        {0x10000, 0x1F000000, 0},       // bits 24-28 clear flags 16-20 and are not stored
        {0, 0x1F00001F, 0x1F},          // high clearing bits leave the low flags set
    };
    for (const auto& row : table)
        EXPECT_EQ(row.expected, ApplyFdModeChange(row.mode, row.change))
            << std::hex << row.mode << " change " << row.change;
}

// Follows one socket's mode through a chain of changes, each building on the last, and checks
// which network events the mode selects and whether the wait set must be rebuilt.
TEST_F(FrameworkRegistry, SetFdModeOnARegisteredSocket)
{
    CRukFdSockets registry(nullptr);
    CTestUdpSocket* socket = new CTestUdpSocket(&registry, "s", nullptr);
    EXPECT_EQ(eAll, socket->GetFdMode());
    EXPECT_EQ(eAll, socket->m_FdMode);
    EXPECT_EQ(FD_READ | FD_WRITE, socket->m_NetworkEvents);
    EXPECT_TRUE(registry.IsRebuildPending());

    socket->SetFdMode(0x207);
    EXPECT_EQ(5, socket->GetFdMode());
    EXPECT_EQ(FD_READ, socket->m_NetworkEvents);
    // Mode 5 with eConnect added is 0xD. While that flag is set only FD_CONNECT is selected,
    // although eRead is still in the mode; clearing it with 0x800 gives 5 again.
    socket->SetFdMode(eConnect);
    EXPECT_EQ(0xD, socket->GetFdMode());
    EXPECT_EQ(FD_CONNECT, socket->m_NetworkEvents);
    socket->SetFdMode(0x800);
    EXPECT_EQ(5, socket->GetFdMode());
    // Suspending selects no events but keeps the other flags, so 0x1000 below brings mode 5 back
    // without naming them again.
    socket->SetFdMode(eSuspend);
    EXPECT_EQ(0, socket->m_NetworkEvents);
    socket->SetFdMode(0x1000);

    // Only a ready mark changes: no rebuild of the wait set.
    registry.WaitAndDispatch();  // consumes the rebuild flag
    // The checks after this one mean something only if the flag starts out clear, hence ASSERT and
    // not EXPECT.
    ASSERT_FALSE(registry.IsRebuildPending());
    socket->SetFdMode(eReadReady);
    EXPECT_FALSE(registry.IsRebuildPending());
    socket->SetFdMode(0x1000000);
    EXPECT_FALSE(registry.IsRebuildPending());
    // Unlike a ready mark, eRead decides which events are selected, so taking it away has to ask
    // for a rebuild.
    socket->SetFdMode(eDisableRead);
    EXPECT_TRUE(registry.IsRebuildPending());
    registry.DeleteAllSockets();
    EXPECT_EQ(0, registry.GetSocketCount());
}

TEST_F(FrameworkRegistry, UnregisteredSocketAndTimeStamps)
{
    CRukFdSockets registry(nullptr);
    // The last argument keeps the socket out of the registry, so it can live on the stack. Its
    // stored mode is then -1, while GetFdMode answers 0.
    CTestUdpSocket socket(&registry, "s", nullptr, false);
    EXPECT_EQ(0, socket.GetFdMode());
    EXPECT_EQ(-1, socket.m_FdMode);
    EXPECT_FALSE(registry.IsRegistered(&socket));
    socket.SetFdMode(eRead);  // goes nowhere
    EXPECT_EQ(0, socket.GetFdMode());

    EXPECT_GT(socket.m_TimeStamps[0], 0);
    EXPECT_GT(socket.m_Created, 0);
    for (int i = 1; i < CRukFdSocket::kTimeStamps; ++i)
        EXPECT_EQ(-1, socket.m_TimeStamps[i]);
    int64_t before[CRukFdSocket::kTimeStamps];
    // Valid slots run from 0 to 10. The list takes the first index past the end, a negative one, a
    // far one and the smallest int, written as a subtraction because its positive half does not
    // fit an int.
    for (int bad : {11, -1, 1000, -2147483647 - 1}) {
        // The copy of the whole array shows that a refused index changes no slot at all, not just
        // that -1 is returned.
        memcpy(before, socket.m_TimeStamps, sizeof(before));
        EXPECT_EQ(-1, socket.SetTimeStamp(bad)) << bad;
        EXPECT_EQ(0, memcmp(before, socket.m_TimeStamps, sizeof(before))) << bad;
    }
    int64_t now = GetAbsTime();
    int64_t stamped = socket.SetTimeStamp(10);
    // Greater or equal, because the clock may not have moved on between the two calls.
    EXPECT_GE(stamped, now);
    EXPECT_EQ(stamped, socket.m_TimeStamps[10]);
    EXPECT_EQ(-1, socket.m_TimeStamps[9]);
}

TEST_F(FrameworkRegistry, FirstWaitAfterAddSocketIsImmediate)
{
    CRukFdSockets registry(nullptr);
    // The pointer is not kept: the constructor registers the socket, and DeleteAllSockets deletes
    // it at the end.
    new CTestUdpSocket(&registry, "s", nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_GE(registry.WaitAndDispatch(), 0);
    // No timeout was set here, so the zero wait comes from the registration itself. The elapsed
    // time below is only a loose second check.
    EXPECT_EQ(0u, registry.GetLastWaitMilliseconds());
    EXPECT_LT(MsSince(start), 5000);
    registry.DeleteAllSockets();
}

TEST_F(FrameworkRegistry, ReadThenWriteInOneWakeAndDefaultReadStops)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    // Created unregistered, so that the callbacks are in place and the datagram has arrived before
    // the registry first looks at the socket.
    CTestUdpSocket* socket = new CTestUdpSocket(&registry, "s", &log, false);
    socket->m_OnRead = [] { return eDisableRead; };  // the default's result
    socket->m_OnWrite = [] { return eDisableWrite; };
    // Queued before registration, so that the selection records read and write at once.
    SendDatagram(socket->m_Port, "one");
    SleepMs(20);
    registry.AddSocket(socket);
    StepUntil(registry, [&] { return log.size() >= 2; });
    ASSERT_EQ((std::vector<std::string>{"s:read", "s:write"}), log);
    // Each callback took away its own flag: 7 without eRead (1) and eWrite (2) leaves 4, which is
    // eClose.
    EXPECT_EQ(eClose, socket->GetFdMode());
    // Without eRead, a further datagram produces no callback.
    log.clear();
    SendDatagram(socket->m_Port, "two");
    registry.SetWaitTimeout(0, 50000);
    for (int i = 0; i < 3; ++i)
        registry.WaitAndDispatch();
    EXPECT_TRUE(log.empty());
    registry.DeleteAllSockets();
}

TEST_F(FrameworkRegistry, DatagramSocketThatWantsWritesIsCalledOnEveryWake)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    CTestUdpSocket* socket = new CTestUdpSocket(&registry, "s", &log);
    // Returning 0 leaves the mode as it is, so the socket goes on wanting writes and is called in
    // the next pass too.
    socket->m_OnWrite = [] { return 0; };
    socket->m_OnRead = [] { return 0; };
    registry.SetWaitTimeout(0, 5000);
    for (int i = 0; i < 4; ++i)
        ASSERT_GE(registry.WaitAndDispatch(), 0);
    EXPECT_EQ(4, std::count(log.begin(), log.end(), "s:write"));
    // A change made outside a callback works like a returned one: the following passes make no
    // write call.
    socket->SetFdMode(eDisableWrite);
    log.clear();
    for (int i = 0; i < 3; ++i)
        registry.WaitAndDispatch();
    EXPECT_EQ(0, std::count(log.begin(), log.end(), "s:write"));
    registry.DeleteAllSockets();
}

TEST_F(FrameworkRegistry, SocketDeletedFromAnotherSocketsCallbackIsSkipped)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    std::atomic<int> destroyed{0};
    CTestUdpSocket* a = new CTestUdpSocket(&registry, "a", &log, false);
    CTestUdpSocket* b = new CTestUdpSocket(&registry, "b", &log, false);
    a->m_pDestroyed = &destroyed;
    b->m_pDestroyed = &destroyed;
    // Whichever is dispatched first deletes the other, which must then get no callback.
    a->m_OnRead = [&] {
        delete b;
        return 0;
    };
    b->m_OnRead = [&] {
        delete a;
        return 0;
    };
    a->m_OnWrite = b->m_OnWrite = [] { return eDisableWrite; };
    SendDatagram(a->m_Port, "x");
    SendDatagram(b->m_Port, "y");
    SleepMs(20);
    // Both datagrams are already queued here, so both sockets are due in the same wake. Only then
    // does the deletion hit a socket that the running dispatch still had to serve.
    registry.AddSocket(a);
    registry.AddSocket(b);
    StepUntil(registry, [&] { return destroyed > 0; });
    ASSERT_EQ(1, destroyed);
    EXPECT_EQ(1, registry.GetSocketCount());
    ASSERT_EQ(2u, log.size()) << "the survivor's read and write only";
    // The names are one letter long, so the first character of an entry tells whose it is.
    std::string survivor = log[0].substr(0, 1);
    EXPECT_EQ(survivor + ":read", log[0]);
    EXPECT_EQ(survivor + ":write", log[1]);
    registry.DeleteAllSockets();
    EXPECT_EQ(2, destroyed);
}

TEST_F(FrameworkRegistry, SocketEndingInItsReadGetsNoFurtherStepButOthersDo)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    std::atomic<int> destroyed{0};
    CTestUdpSocket* a = new CTestUdpSocket(&registry, "a", &log, false);
    CTestUdpSocket* b = new CTestUdpSocket(&registry, "b", &log, false);
    a->m_pDestroyed = &destroyed;
    b->m_pDestroyed = &destroyed;
    // Raising the error throws out of the callback and ends the socket. The lambda has no return
    // statement, so its int result type must be written out. The other socket ends through
    // RaiseSockClose, to cover both ways.
    a->m_OnRead = [&]() -> int { a->RaiseError("read ended"); };
    b->m_OnRead = [&]() -> int { RaiseSockClose(b); };
    SendDatagram(a->m_Port, "x");
    SendDatagram(b->m_Port, "y");
    SleepMs(20);
    registry.AddSocket(a);
    registry.AddSocket(b);
    // Reaching two also shows that the first socket's error was caught within the dispatch and did
    // not stop the other from being served.
    StepUntil(registry, [&] { return destroyed == 2; });
    EXPECT_EQ(2, destroyed);
    EXPECT_EQ(0, registry.GetSocketCount());
    // Both were dispatched in the same wake: each read, no write after its own end.
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "a:read"));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "b:read"));
    EXPECT_EQ(0, std::count(log.begin(), log.end(), "a:write"));
    EXPECT_EQ(0, std::count(log.begin(), log.end(), "b:write"));
}

TEST_F(FrameworkRegistry, OtherExceptionsLeaveTheDispatch)
{
    CRukFdSockets registry(nullptr);
    CTestUdpSocket* a = new CTestUdpSocket(&registry, "a", nullptr);
    // A text is thrown instead of a socket error, so it is not taken as the end of this socket but
    // passes through WaitAndDispatch to the caller.
    a->m_OnWrite = []() -> int { throw "not a socket error"; };
    EXPECT_THROW(registry.WaitAndDispatch(), const char*);
    // The exception does not own the socket, which therefore stays registered until it is deleted
    // below.
    EXPECT_EQ(1, registry.GetSocketCount());
    registry.DeleteAllSockets();
}

TEST_F(FrameworkRegistry, TwentyFirstSocketIsRefused)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    std::vector<CTestUdpSocket*> sockets;
    for (int i = 0; i < CRukFdSockets::kMaxSockets; ++i)
        sockets.push_back(new CTestUdpSocket(&registry, "s" + std::to_string(i), &log));
    EXPECT_EQ(20, registry.GetSocketCount());
    bool refused = false;
    try {
        // The refusal is thrown out of the constructor, so the language frees the storage and no
        // object remains. The error must therefore carry no socket, or handling it would touch one
        // that never came to be.
        new CTestUdpSocket(&registry, "extra", &log);
    } catch (const XTOOSockErr& error) {
        refused = true;
        EXPECT_EQ(WSAEMFILE, error.GetCode());
        EXPECT_EQ(nullptr, error.GetSocket());
        EXPECT_NE(nullptr, strstr(error.GetText(), "at most 20 sockets")) << error.GetText();
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(20, registry.GetSocketCount());
    // Re-registering a present socket is still allowed.
    EXPECT_NO_THROW(registry.AddSocket(sockets[3]));
    EXPECT_EQ(20, registry.GetSocketCount());
    // All twenty are served: the last one's datagram arrives.
    sockets.back()->m_OnRead = [&] {
        // Taking the datagram out of the socket keeps the read from being reported again, which
        // the count of exactly one below relies on.
        sockets.back()->ReadOne();
        return 0;
    };
    SendDatagram(sockets.back()->m_Port, "last");
    SleepMs(20);
    StepUntil(registry, [&] { return std::count(log.begin(), log.end(), "s19:read") > 0; });
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "s19:read"));
    registry.DeleteAllSockets();
    EXPECT_EQ(0, registry.GetSocketCount());
}

TEST_F(FrameworkRegistry, SuspendedSocketIsNeitherWaitedOnNorDispatched)
{
    CRukFdSockets registry(nullptr);
    std::vector<std::string> log;
    CTestUdpSocket* socket = new CTestUdpSocket(&registry, "s", &log);
    // Suspended before the datagram is sent, so its arrival finds the socket already out of the
    // wait. The datagram stays queued and is delivered once 0x1000 clears the flag.
    socket->SetFdMode(eSuspend);
    SendDatagram(socket->m_Port, "x");
    SleepMs(20);
    registry.SetWaitTimeout(0, 20000);
    // A result of 0 in each pass shows that neither the queued data nor the wanted write made the
    // socket due.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, registry.WaitAndDispatch());
    EXPECT_TRUE(log.empty());
    socket->SetFdMode(0x1000);
    StepUntil(registry, [&] { return !log.empty(); });
    EXPECT_EQ("s:read", log.front());
    registry.DeleteAllSockets();
}

TEST_F(FrameworkRegistry, DefaultNotifyErrorEndsTheSocket)
{
    CRukFdSockets registry(nullptr);
    std::atomic<int> destroyed{0};
    // CTestUdpSocket has its own Notify_Error, so this type goes back to the library's default,
    // which is what is under test.
    struct CDefaultError : CTestUdpSocket {
        using CTestUdpSocket::CTestUdpSocket;
        int Notify_Error() override { return CRukSocket::Notify_Error(); }
    };
    CDefaultError* socket = new CDefaultError(&registry, "s", nullptr);
    socket->m_pDestroyed = &destroyed;
    try {
        // The default handler takes its code from the thread's last error, so this is set directly
        // before the call, with nothing in between that could change it.
        plat::WSASetLastError(WSAECONNRESET);
        socket->Notify_Error();
        FAIL() << "no error raised";
    } catch (const XTOOSockErr& error) {
        // The socket lives as long as the error does, so it may be compared in this block but not
        // used after it.
        EXPECT_EQ(socket, error.GetSocket());
        EXPECT_EQ(WSAECONNRESET, error.GetCode());
        // Compares only the fixed 26-character start, in the library's own spelling; the rest of
        // the text is left open.
        EXPECT_EQ(0, strncmp(error.GetText(), "Some socket error occured ", 26)) << error.GetText();
    }
    // The error owned the socket: it is gone and out of the table.
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(0, registry.GetSocketCount());
}

}  // namespace
