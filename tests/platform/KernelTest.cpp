// Conformance of the kernel objects, waits, threads, last error and clocks: the same cases run
// against the Windows calls (under Wine) and against the POSIX backend.
#include "WaitCost.h"
#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Owns a handle for the length of a test.
class ScopedHandle {
public:
    // Takes over the handle. Null means there is nothing to close, which fits events, mutexes and
    // threads, whose creation gives null on failure.
    explicit ScopedHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~ScopedHandle()
    {
        if (m_handle)
            plat::CloseHandle(m_handle);
    }
    // Two copies would close the same handle twice, and the second close could hit an unrelated
    // object that had since been given the same value.
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return m_handle; }
    // Gives the handle up to the caller, who must then close it; the destructor has nothing left
    // to do.
    HANDLE release()
    {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }

private:
    HANDLE m_handle;
};

// The event has no name, so each call makes a separate object. The caller owns the handle.
HANDLE NewEvent(bool manual, bool initial)
{
    return plat::CreateEventW(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr);
}

// Starts a thread running a callable; the callable's result is the exit code.
template <typename F>
HANDLE StartThread(F* function)
{
    // Only the address of the callable reaches the thread. The callable and whatever it captures
    // by reference must outlive the thread, which is why the tests wait for their threads before
    // leaving the scope.
    unsigned id = 0;
    uintptr_t h = plat::_beginthreadex(
        nullptr, 0, [](void* p) -> unsigned PLAT_STDCALL { return (*static_cast<F*>(p))(); }, function, 0, &id);
    // _beginthreadex returns 0 on failure, which becomes a null handle here.
    return reinterpret_cast<HANDLE>(h);
}

int64_t NowUs()
{
    LARGE_INTEGER counter, frequency;
    plat::QueryPerformanceCounter(&counter);
    plat::QueryPerformanceFrequency(&frequency);
    const int64_t ticks = counter.QuadPart, perSecond = frequency.QuadPart;
    // Whole seconds and the remainder are converted separately, because ticks * 1000000 would
    // overflow 64 bits after about 10.7 days at 10 MHz. At that rate 25000000 ticks give 2 *
    // 1000000 + 5000000 * 1000000 / 10000000 = 2500000 us.
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

int64_t NowMs()
{
    return NowUs() / 1000;
}

TEST(PlatEvent, ManualResetStaysSignalledUntilReset)
{
    ScopedHandle event(NewEvent(true, false));
    ASSERT_NE(event.get(), nullptr);
    // A time-out of 0 only looks at the state and returns at once, so the tests use it to read
    // whether an object is signalled.
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(plat::SetEvent(event.get()));
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(plat::SetEvent(event.get()));  // setting twice is harmless
    EXPECT_TRUE(plat::ResetEvent(event.get()));
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ResetEvent(event.get()));
    // A time-out above 0 makes the call really wait, where the checks above only look.
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 10), WAIT_TIMEOUT);
}

TEST(PlatEvent, AutoResetIsConsumedByOneWait)
{
    ScopedHandle event(NewEvent(false, true));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(plat::SetEvent(event.get()));
    // An auto-reset event is either set or not. Two sets in a row release one wait, so the second
    // wait below times out.
    EXPECT_TRUE(plat::SetEvent(event.get()));  // does not count
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(PlatWait, AnyReturnsLowestSignalledIndex)
{
    // The first two are manual-reset and stay set until reset; the third is auto-reset and is
    // cleared by the wait that reports it.
    ScopedHandle a(NewEvent(true, false)), b(NewEvent(true, false)), c(NewEvent(false, false));
    HANDLE handles[] = {a.get(), b.get(), c.get()};
    EXPECT_EQ(plat::WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    // Index 2 is set before index 1, so the result below shows that the position in the array
    // decides, not the order of setting.
    plat::SetEvent(c.get());
    plat::SetEvent(b.get());
    EXPECT_EQ(plat::WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    plat::ResetEvent(b.get());
    // The auto-reset event at index 2 is consumed by the wait that reports it.
    EXPECT_EQ(plat::WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(plat::WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
    plat::SetEvent(a.get());
    plat::SetEvent(c.get());
    EXPECT_EQ(plat::WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0);
    // The lower index wins, so the auto-reset event stays set.
    EXPECT_EQ(plat::WaitForSingleObject(c.get(), 0), WAIT_OBJECT_0);
}

TEST(PlatWait, SameHandleTwiceAndManyHandles)
{
    ScopedHandle a(NewEvent(false, false)), b(NewEvent(true, false));
    // The auto-reset event stands at index 1 and 2. One set is reported once, at the lower index,
    // and nothing is left for the second entry.
    HANDLE twice[] = {b.get(), a.get(), a.get()};
    plat::SetEvent(a.get());
    EXPECT_EQ(plat::WaitForMultipleObjects(3, twice, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(plat::WaitForMultipleObjects(3, twice, FALSE, 0), WAIT_TIMEOUT);

    // ScopedHandle can be neither copied nor moved, so the vector holds pointers and the loop at
    // the end deletes them.
    std::vector<ScopedHandle*> owned;
    std::vector<HANDLE> many;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        owned.push_back(new ScopedHandle(NewEvent(true, false)));
        many.push_back(owned.back()->get());
    }
    // Index 63 is the last one a wait can report, as a wait takes at most 64 handles.
    plat::SetEvent(many[63]);
    EXPECT_EQ(plat::WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    // The event at 63 is manual-reset and still set, so both are signalled now and the lower index
    // has to win.
    plat::SetEvent(many[40]);
    EXPECT_EQ(plat::WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0 + 40);
    for (ScopedHandle* h : owned)
        delete h;
}

TEST(PlatWait, TimeOutAndFailures)
{
    ScopedHandle event(NewEvent(true, false));
    int64_t start = NowMs();
    // Written as a number so that the value of WAIT_TIMEOUT is checked as well as its name.
    EXPECT_EQ(plat::WaitForSingleObject(event.get(), 100), 258u);
    int64_t elapsed = NowMs() - start;
    // The lower bound allows for a coarse timer, the wide upper bound for a busy machine.
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 5000);

    // The event is signalled when it is closed, so a wait that still reached the old object would
    // succeed instead of failing.
    HANDLE closed = NewEvent(true, true);
    ASSERT_TRUE(plat::CloseHandle(closed));
    plat::SetLastError(0);
    EXPECT_EQ(plat::WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_FALSE(plat::SetEvent(closed));
    EXPECT_FALSE(plat::CloseHandle(closed));

    // Each entry is a valid handle, so only the count, 65 here and 0 in the last call, can make
    // the wait fail.
    HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : handles)
        h = event.get();
    EXPECT_EQ(plat::WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(plat::WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
}

TEST(PlatMutex, RecursiveOwnershipAndRelease)
{
    ScopedHandle mutex(plat::CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_NE(mutex.get(), nullptr);
    plat::SetLastError(0);
    EXPECT_FALSE(plat::ReleaseMutex(mutex.get()));  // not owned
    EXPECT_EQ(plat::GetLastError(), (DWORD)ERROR_NOT_OWNER);
    // The owner can take the mutex again without blocking. Two waits mean that two releases are
    // needed before another thread can have it.
    EXPECT_EQ(plat::WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);

    std::atomic<int> seen{-1};
    HANDLE m = mutex.get();
    // Has to run on another thread, since the owner's own wait would always succeed. It releases
    // what it gets, because ending while holding the mutex would abandon it and change the next
    // result.
    auto probe = [&]() -> unsigned {
        seen = static_cast<int>(plat::WaitForSingleObject(m, 0));
        if (seen == (int)WAIT_OBJECT_0)
            plat::ReleaseMutex(m);
        return 0;
    };
    // Waits for the thread to end before reading its result, so each call returns the outcome of
    // its own probe.
    auto probeOnce = [&]() {
        ScopedHandle t(StartThread(&probe));
        EXPECT_EQ(plat::WaitForSingleObject(t.get(), 10000), WAIT_OBJECT_0);
        return seen.load();
    };
    EXPECT_EQ(probeOnce(), (int)WAIT_TIMEOUT);  // held twice
    EXPECT_TRUE(plat::ReleaseMutex(mutex.get()));
    EXPECT_EQ(probeOnce(), (int)WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(plat::ReleaseMutex(mutex.get()));
    EXPECT_EQ(probeOnce(), (int)WAIT_OBJECT_0);  // free now
    EXPECT_FALSE(plat::ReleaseMutex(mutex.get()));

    // Created as owned, the mutex belongs to this thread without a wait, and one release frees it.
    ScopedHandle owned(plat::CreateMutexW(nullptr, TRUE, nullptr));
    // The probe captured this variable by reference, so assigning it points the same probe at the
    // second mutex.
    m = owned.get();
    EXPECT_EQ(probeOnce(), (int)WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ReleaseMutex(owned.get()));
    EXPECT_EQ(probeOnce(), (int)WAIT_OBJECT_0);
}

TEST(PlatMutexConcurrency, OwnerEndingHoldingItAbandonsIt)
{
    ScopedHandle mutex(plat::CreateMutexW(nullptr, FALSE, nullptr));
    HANDLE m = mutex.get();
    // Takes the mutex twice and ends without releasing it. The exit code 7 confirms that both
    // waits succeeded, so the mutex really was held when the thread ended.
    auto holder = [&]() -> unsigned {
        DWORD first = plat::WaitForSingleObject(m, 0);
        DWORD second = plat::WaitForSingleObject(m, 0);
        return first == WAIT_OBJECT_0 && second == WAIT_OBJECT_0 ? 7u : 1u;
    };
    ScopedHandle thread(StartThread(&holder));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(plat::WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 7u);
    ScopedHandle other(NewEvent(true, false));
    // The event at index 0 is never set, so the result must carry the mutex's index:
    // WAIT_ABANDONED_0 + 1.
    HANDLE handles[] = {other.get(), m};
    EXPECT_EQ(plat::WaitForMultipleObjects(2, handles, FALSE, 1000), WAIT_ABANDONED_0 + 1);
    // The new owner holds it once, however often the dead owner had taken it.
    EXPECT_EQ(plat::WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The abandoned wait and the one after it each count once, so exactly two releases succeed and
    // the third is refused.
    EXPECT_TRUE(plat::ReleaseMutex(m));
    EXPECT_TRUE(plat::ReleaseMutex(m));
    EXPECT_FALSE(plat::ReleaseMutex(m));
    EXPECT_EQ(plat::WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // no longer abandoned
    EXPECT_TRUE(plat::ReleaseMutex(m));
}

TEST(PlatThreadConcurrency, HandleSignalledAtEndWithExitCode)
{
    ScopedHandle go(NewEvent(true, false));
    HANDLE g = go.get();
    std::atomic<DWORD> id{0};
    // Blocks until the test sets the event, which lets the test look at the thread while it is
    // certainly running. The exit code tells a proper wake-up from a time-out.
    auto body = [&]() -> unsigned {
        id = plat::GetCurrentThreadId();
        plat::SetThreadName("plat-test-thread-with-a-long-name");
        return plat::WaitForSingleObject(g, 10000) == WAIT_OBJECT_0 ? 0xC0DEu : 1u;
    };
    unsigned threadId = 0;
    // Calls _beginthreadex directly, because StartThread does not pass the thread id on.
    uintptr_t raw = plat::_beginthreadex(
        nullptr, 0, [](void* p) -> unsigned PLAT_STDCALL { return (*static_cast<decltype(body)*>(p))(); }, &body, 0,
        &threadId);
    ScopedHandle thread(reinterpret_cast<HANDLE>(raw));
    ASSERT_NE(thread.get(), nullptr);
    // The event is still unset, so the thread cannot have finished and its handle must not be
    // signalled.
    EXPECT_EQ(plat::WaitForSingleObject(thread.get(), 50), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 259u);  // still active
    plat::SetEvent(g);
    EXPECT_EQ(plat::WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(plat::GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 0xC0DEu);
    // The id handed out at creation must be the one the thread sees for itself.
    EXPECT_EQ(id.load(), threadId);
    EXPECT_NE(id.load(), plat::GetCurrentThreadId());
}

TEST(PlatWaitConcurrency, WokenFromAnotherThreadWithoutSpinning)
{
    ScopedHandle a(NewEvent(false, false)), b(NewEvent(false, false));
    HANDLE handles[] = {a.get(), b.get()};
    // The wait would time out only after 20 s, later than the 1 s sleep and the 10 s join
    // together, so a wait that ends within the test was ended by the event.
    waitcost::CMeasuredWait wait([&] { return plat::WaitForMultipleObjects(2, handles, FALSE, 20000); }, false);
    ASSERT_TRUE(wait.Started());
    plat::Sleep(1000);
    EXPECT_TRUE(wait.Running());
    plat::SetEvent(b.get());
    ASSERT_TRUE(wait.Join(10000));
    EXPECT_EQ(wait.m_Result.load(), WAIT_OBJECT_0 + 1);
    // The 100 ms below the full second allow for a wait that began a little after the sleep did.
    EXPECT_GE(wait.m_WaitedMs.load(), 900);
    // A second of waiting costs next to no processor time; a polling loop would use most of it.
    EXPECT_LT(wait.m_CpuMicroseconds.load(), 200000u);
    EXPECT_EQ(plat::WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);  // consumed by the waiter
}

TEST(PlatEventConcurrency, AutoResetReleasesExactlyOneOfTwoWaiters)
{
    ScopedHandle event(NewEvent(false, false));
    HANDLE e = event.get();
    std::atomic<int> woken{0};
    auto waiter = [&]() -> unsigned {
        // The thread that gets nothing runs into its time-out, so both threads end by themselves
        // and can be joined.
        if (plat::WaitForSingleObject(e, 1500) == WAIT_OBJECT_0)
            ++woken;
        return 0;
    };
    ScopedHandle t1(StartThread(&waiter)), t2(StartThread(&waiter));
    // Gives both threads time to enter their waits. A late thread does not change the count, since
    // an event set with nobody waiting stays set for the next wait.
    plat::Sleep(200);
    plat::SetEvent(e);
    HANDLE threads[] = {t1.get(), t2.get()};
    for (HANDLE t : threads)
        EXPECT_EQ(plat::WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), WAIT_TIMEOUT);
}

TEST(PlatEventConcurrency, ManualResetSetAndResetAtOnceReleasesEveryWaitingThread)
{
    // SetEvent releases every thread that waits at that moment, even when another thread resets
    // the event right after. A thread that only entered its wait after the set is not released:
    // the waiters note when they entered, and a round in which one was late proves nothing.
    ScopedHandle event(NewEvent(true, false));
    HANDLE e = event.get();
    // Shared between one waiting thread and the test. The values are read only after the thread
    // has ended.
    struct Waiter {
        std::atomic<int64_t> entered{0};
        std::atomic<DWORD> result{WAIT_FAILED};
    };
    for (int round = 0; round < 5; ++round) {
        Waiter waiters[2];
        auto body0 = [&]() -> unsigned {
            waiters[0].entered = NowUs();
            waiters[0].result = plat::WaitForSingleObject(e, 5000);
            return 0;
        };
        // Does the same through WaitForMultipleObjects with the handle given twice; its result
        // must be index 0.
        auto body1 = [&]() -> unsigned {
            HANDLE twice[] = {e, e};
            waiters[1].entered = NowUs();
            waiters[1].result = plat::WaitForMultipleObjects(2, twice, FALSE, 5000);
            return 0;
        };
        ScopedHandle t0(StartThread(&body0)), t1(StartThread(&body1));
        ASSERT_NE(t0.get(), nullptr);
        ASSERT_NE(t1.get(), nullptr);
        // Leaves both threads time to get from their time stamps into the waits.
        plat::Sleep(300);
        const int64_t setAt = NowUs();
        // Nothing may come between these two calls: the case is a thread that wakes up to find the
        // event already reset and must still report it as signalled.
        ASSERT_TRUE(plat::SetEvent(e));
        ASSERT_TRUE(plat::ResetEvent(e));
        ASSERT_EQ(plat::WaitForSingleObject(t0.get(), 10000), WAIT_OBJECT_0);
        ASSERT_EQ(plat::WaitForSingleObject(t1.get(), 10000), WAIT_OBJECT_0);
        // A thread that entered after the set may rightly time out, so the round is repeated. The
        // event is reset by now, and the next round starts clean.
        if (waiters[0].entered.load() >= setAt || waiters[1].entered.load() >= setAt)
            continue;
        EXPECT_EQ(waiters[0].result.load(), WAIT_OBJECT_0);
        EXPECT_EQ(waiters[1].result.load(), WAIT_OBJECT_0) << "the lowest index of the handle given twice";
        EXPECT_EQ(plat::WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the event stays reset";
        // One round with both threads in time is enough. The skip below is reached only when all
        // five were late.
        return;
    }
    GTEST_SKIP() << "in no round were both threads waiting before the event was set";
}

TEST(PlatEventConcurrency, PingPongLosesNoWakeUp)
{
    // Two threads hand a turn back and forth through two auto-reset events, each set while the
    // other is on its way into the wait (or already in it). A wake-up lost between a waiter's
    // look at the state and its sleep would stall a round until the 5 s time-out.
    ScopedHandle ping(NewEvent(false, false)), pong(NewEvent(false, false));
    HANDLE p = ping.get(), q = pong.get();
    const int kRounds = 3000;
    std::atomic<int> stalls{0};
    auto partner = [&]() -> unsigned {
        for (int i = 0; i < kRounds; ++i) {
            // On a time-out the partner counts a stall and ends, which also stops the loop of the
            // main thread.
            if (plat::WaitForSingleObject(p, 5000) != WAIT_OBJECT_0) {
                ++stalls;
                return 1;
            }
            plat::SetEvent(q);
        }
        return 0;
    };
    ScopedHandle thread(StartThread(&partner));
    // Checking the stalls before each round keeps the main thread from signalling a partner that
    // has given up.
    for (int i = 0; i < kRounds && stalls.load() == 0; ++i) {
        plat::SetEvent(p);
        if (plat::WaitForSingleObject(q, 5000) != WAIT_OBJECT_0)
            ++stalls;
    }
    // If the main thread stops first, the partner's own wait ends within 5 s, so 10 s are enough
    // here.
    ASSERT_EQ(plat::WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(stalls.load(), 0);
}

TEST(PlatMutexConcurrency, ExcludesOtherThreads)
{
    ScopedHandle mutex(plat::CreateMutexW(nullptr, FALSE, nullptr));
    HANDLE m = mutex.get();
    // A plain int on purpose: the mutex must both keep the threads apart and make one thread's
    // write visible to the other.
    int counter = 0;  // guarded by the mutex alone
    auto worker = [&]() -> unsigned {
        for (int i = 0; i < 2000; ++i) {
            if (plat::WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0)
                return 1;
            // Reading and writing in separate steps means that two threads inside at once could
            // both read, say, 10 and both write 11, losing a count.
            int seen = counter;
            counter = seen + 1;
            plat::ReleaseMutex(m);
        }
        return 0;
    };
    ScopedHandle t1(StartThread(&worker)), t2(StartThread(&worker));
    HANDLE threads[] = {t1.get(), t2.get()};
    for (HANDLE t : threads) {
        ASSERT_EQ(plat::WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
        // Starts at 1 so that a failed GetExitCodeThread does not pass for success.
        DWORD code = 1;
        plat::GetExitCodeThread(t, &code);
        EXPECT_EQ(code, 0u);
    }
    // Two threads with 2000 steps each; a smaller number means lost updates.
    EXPECT_EQ(counter, 4000);
}

TEST(PlatLastErrorConcurrency, IsPerThread)
{
    plat::SetLastError(1234);
    std::atomic<DWORD> inThread{0};
    auto body = [&]() -> unsigned {
        inThread = plat::GetLastError();
        plat::SetLastError(42);
        return 0;
    };
    ScopedHandle t(StartThread(&body));
    ASSERT_EQ(plat::WaitForSingleObject(t.get(), 10000), WAIT_OBJECT_0);
    // The thread must not see this thread's code, and the 42 it sets must not show up here.
    EXPECT_NE(inThread.load(), 1234u);
    EXPECT_EQ(plat::GetLastError(), 1234u);
}

TEST(PlatClock, CountersAdvanceMonotonically)
{
    LARGE_INTEGER frequency, q1, q2;
    ASSERT_TRUE(plat::QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    // The clocks are read in the same order before and after the sleep, so each pair of readings
    // spans about the same time.
    ASSERT_TRUE(plat::QueryPerformanceCounter(&q1));
    uint64_t c1 = plat::ReadTimeStampCounter();
    DWORD t1 = plat::GetTickCount();
    FILETIME f1;
    plat::GetSystemTimeAsFileTime(&f1);
    plat::Sleep(120);
    ASSERT_TRUE(plat::QueryPerformanceCounter(&q2));
    uint64_t c2 = plat::ReadTimeStampCounter();
    DWORD t2 = plat::GetTickCount();
    FILETIME f2;
    plat::GetSystemTimeAsFileTime(&f2);

    int64_t qpcMs = (q2.QuadPart - q1.QuadPart) * 1000 / frequency.QuadPart;
    EXPECT_GE(qpcMs, 100);
    EXPECT_LT(qpcMs, 5000);
    EXPECT_GT(c2, c1);
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x64 it gives 0x74, which
    // is 116 ms.
    DWORD ticks = t2 - t1;  // wraps like the real counter
    EXPECT_GE(ticks, 90u);
    EXPECT_LT(ticks, 5000u);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    uint64_t u1 = (uint64_t(f1.dwHighDateTime) << 32) | f1.dwLowDateTime;
    uint64_t u2 = (uint64_t(f2.dwHighDateTime) << 32) | f2.dwLowDateTime;
    // Some time after 2020-01-01 (132223104000000000 in 100 ns units since 1601).
    EXPECT_GT(u1, 132223104000000000ull);
    // FILETIME counts 100 ns units, so 10000 of them make 1 ms and the bound is 50 ms. It is loose
    // because the system clock can be adjusted during the sleep.
    EXPECT_GE(u2, u1 + 50 * 10000ull);
    EXPECT_LT(u2, u1 + 60ull * 10000000ull);
}

TEST(PlatClock, ThreadCpuTimeCountsWork)
{
    // The thread works until the counter shows 50 ms of its processor time; on a busy machine
    // that takes longer, never forever. A counter that does not count never gets there; one
    // that counts anything but this thread's time (or in the wrong unit) runs ahead of the
    // wall clock.
    const uint64_t kWork = 50000;
    const int64_t begin = NowUs();
    const uint64_t start = plat::GetThreadCpuTimeMicroseconds();
    uint64_t used = 0;
    // Volatile forces each addition to be carried out; otherwise the loop could be optimised away
    // and use no processor time.
    volatile uint64_t sink = 0;
    // The limit of 60 s of wall time ends the loop even when the processor counter stands still;
    // the check below then fails instead of the test hanging.
    while (used < kWork && NowUs() - begin < 60 * 1000000LL) {
        for (int i = 0; i < 10000; ++i)
            sink = sink + i;
        used = plat::GetThreadCpuTimeMicroseconds() - start;
    }
    // The wall time starts before the first processor reading and ends after the last, so it
    // encloses the measured work and can serve as its upper bound.
    const int64_t wall = NowUs() - begin;
    EXPECT_GE(used, kWork) << "after " << wall << " us";
    // The clock may count in steps of a scheduler tick, hence the margin.
    EXPECT_LE(static_cast<int64_t>(used), wall + 20000);
}

}  // namespace
