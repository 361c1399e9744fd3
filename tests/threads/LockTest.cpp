// CRukWin32Lock and CRukCountedMutex: recursion, counts, releases by non-holders, the error
// report, the process-wide instances.
#include "TestThreadHelpers.h"
#include "threads/CRukCountedMutex.h"
#include "threads/CRukWin32Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Has no lock of its own, so the sink may append to it only while no other thread uses it.
std::vector<std::string> g_Reports;
void CollectReport(const char* text)
{
    g_Reports.push_back(text);
}

// Sets the diagnostic sink for one test and clears it again.
struct SinkScope {
    // Old reports are dropped before the sink is set, so a test counts only its own.
    SinkScope()
    {
        g_Reports.clear();
        g_RukLockDiagnosticSink = &CollectReport;
    }
    // Runs on an early return from an assertion too. It sets null rather than the previous sink,
    // so scopes cannot be nested.
    ~SinkScope() { g_RukLockDiagnosticSink = nullptr; }
};

struct LockCounts {
    int32_t lockCount, depth, references;
};
// The three values are read one after another, so they form a consistent set only while no other
// thread takes or releases the lock.
LockCounts CountsOf(const CRukWin32Lock& lock)
{
    return {lock.LockCount(), lock.Depth(), lock.References()};
}
void ExpectCounts(const CRukWin32Lock& lock, LockCounts want)
{
    EXPECT_EQ(lock.LockCount(), want.lockCount);
    EXPECT_EQ(lock.Depth(), want.depth);
    EXPECT_EQ(lock.References(), want.references);
}

}  // namespace

TEST(Win32Lock, NewLockHasOneReferenceAndNoHolds)
{
    CRukWin32Lock lock;
    ASSERT_NE(lock.WakeEvent(), nullptr);
    // The one reference is the lock's own. Each hold adds one to all three numbers, so two holds
    // on a new lock give {2, 2, 3}.
    ExpectCounts(lock, {0, 0, 1});
}

TEST(Win32Lock, RecursiveHoldsCountUpAndReleasesReturnRemainingDepth)
{
    CRukWin32Lock lock;
    EXPECT_EQ(lock.Lock(), 0u);
    ExpectCounts(lock, {1, 1, 2});
    EXPECT_EQ(lock.Lock(), 0u);
    ExpectCounts(lock, {2, 2, 3});
    EXPECT_EQ(lock.UnLockF("a.cpp", 1), 1);
    ExpectCounts(lock, {1, 1, 2});
    EXPECT_EQ(lock.UnLockF("a.cpp", 2), 0);
    ExpectCounts(lock, {0, 0, 1});
}

TEST(Win32LockConcurrency, SecondThreadGetsTheLockOnlyAfterEveryHoldIsReleased)
{
    CRukWin32Lock lock;
    lock.Lock();
    lock.Lock();
    std::atomic<int> stage{0};
    FnThread other([&](FnThread&) {
        // Set before the call to Lock, so stage 1 means that the thread is about to ask for the
        // lock, not that it is already asleep on it.
        stage = 1;
        lock.Lock();
        stage = 2;
        int32_t depth = lock.UnLockF("other", 1);
        return depth;
    });
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(WaitUntil([&] { return stage.load() == 1; }));
    EXPECT_EQ(lock.UnLockF("main", 1), 1);
    // Gives the other thread time to reach stage 2 if the first release had wrongly freed the
    // lock.
    plat::Sleep(50);
    EXPECT_EQ(stage.load(), 1) << "the other thread got the lock while one hold was left";
    EXPECT_EQ(lock.UnLockF("main", 2), 0);
    ASSERT_TRUE(other.Stop(10000));
    EXPECT_EQ(stage.load(), 2);
    // The exit code is the depth left after the other thread's single release. It is 0 because the
    // depth counts that thread's own hold and nothing of the two holds before it.
    EXPECT_EQ(ExitCodeOf(other), 0u);
    ExpectCounts(lock, {0, 0, 1});
}

TEST(Win32LockConcurrency, ReleaseByNonHolderFailsAndKeepsTheHoldersCounts)
{
    CRukWin32Lock lock;
    lock.Lock();
    lock.Lock();
    LockCounts before = CountsOf(lock);
    // Without a sink, the failing release in the other thread cannot append to the unguarded
    // report vector.
    g_RukLockDiagnosticSink = nullptr;
    // Starts at a value other than -1, so the -1 checked below must come from the release.
    std::atomic<int32_t> result{12345};
    FnThread other([&](FnThread&) {
        result = lock.UnLockF("other.cpp", 7);
        return 0;
    });
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(other.Stop(10000));
    EXPECT_EQ(result.load(), -1);
    ExpectCounts(lock, before);
    // The holder still owns both holds and releases them normally.
    EXPECT_EQ(lock.UnLockF("main", 1), 1);
    EXPECT_EQ(lock.UnLockF("main", 2), 0);
    ExpectCounts(lock, {0, 0, 1});
}

TEST(Win32Lock, ReleaseWithoutHoldFailsAndReportsToTheSink)
{
    SinkScope sink;
    CRukWin32Lock lock;
    EXPECT_EQ(lock.UnLockF("ToolsLib/socket2/x.cpp", 42), -1);
    ExpectCounts(lock, {0, 0, 1});
    // Must be an assertion that ends the test, since the next check reads element 0.
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0],
              "CRukWin32Lock::UnLockF(ToolsLib/socket2/x.cpp, 42) error : xx = 0 (lock count less then 0)");
}

TEST(Win32Lock, NoReportWhileHoldsAreCounted)
{
    SinkScope sink;
    CRukWin32Lock lock;
    lock.Lock();
    EXPECT_EQ(lock.UnLockF("f", 1), 0);
    EXPECT_TRUE(g_Reports.empty());
}

TEST(Win32Lock, ReportTextForMissingLongAndNegativeInputs)
{
    struct Case {
        const char* file;
        int32_t line;
        int32_t lockCount;
        std::string want;
    };
    // The table keeps a bare pointer into this string, so it has to live as long as the cases.
    std::string longName(300, 'f');
    // The prefix up to the opening bracket has 23 characters, so 152 of the 300 name characters
    // remain and both together make 175.
    std::string cut(176 - 1 - 23, 'f');  // the prefix and the name stay below 176 characters
    // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // literal.
    const Case cases[] = {
        {nullptr, -1, 0, "CRukWin32Lock::UnLockF(null, -1) error : xx = 0 (lock count less then 0)"},
        {"unknown", -1, -3, "CRukWin32Lock::UnLockF(unknown, -1) error : xx = -3 (lock count less then 0)"},
        {longName.c_str(), 9, -2147483647 - 1,
         "CRukWin32Lock::UnLockF(" + cut + ", 9) error : xx = -2147483648 (lock count less then 0)"},
    };
    for (const Case& c : cases) {
        // The longest report in the table has 175 + 54 = 229 characters, which fits with its
        // terminating zero.
        char buffer[256];
        CRukWin32Lock::FormatUnlockReport(buffer, c.file, c.line, c.lockCount);
        EXPECT_EQ(std::string(buffer), c.want);
    }
}

TEST(Win32Lock, ProcessWideLockRestsAtTwoReferences)
{
    // Static, because the lock created through it is not released by this test and keeps its two
    // references afterwards.
    static std::atomic<CRukWin32Lock*> slot{nullptr};
    CRukWin32Lock* lock = CRukWin32Lock::GetOrCreate(slot);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(slot.load(), lock);
    ExpectCounts(*lock, {0, 0, 2});
    EXPECT_EQ(CRukWin32Lock::GetOrCreate(slot), lock);
    // The second call finds the slot filled and returns the lock without adding a reference.
    ExpectCounts(*lock, {0, 0, 2});
}

TEST(Win32Lock, SocketLockExistsBeforeMainAndIsOneObject)
{
    CRukWin32Lock* lock = GetSocketLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(GetSocketLock(), lock);
    ExpectCounts(*lock, {0, 0, 2});
    lock->Lock();
    ExpectCounts(*lock, {1, 1, 3});
    EXPECT_EQ(lock->UnLockF("unknown", -1), 0);
    // The counts must return to their resting values, since the same lock serves the whole
    // process.
    ExpectCounts(*lock, {0, 0, 2});
}

TEST(Win32LockConcurrency, RacingFirstUsersShareOneProcessWideLock)
{
    static std::atomic<CRukWin32Lock*> slot{nullptr};
    const int kThreads = 6;
    StartGate gate;
    std::atomic<CRukWin32Lock*> seen[kThreads];
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        seen[i] = nullptr;
        threads.emplace_back(new FnThread([&, i](FnThread&) {
            gate.Pass();
            seen[i] = CRukWin32Lock::GetOrCreate(slot);
            return 0;
        }));
        ASSERT_TRUE(threads.back()->Create());
    }
    gate.Open();
    for (auto& t : threads)
        ASSERT_TRUE(t->Stop(10000));
    ASSERT_NE(slot.load(), nullptr);
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(seen[i].load(), slot.load());
    // Six threads asked for the lock, yet the resting count is still two: neither losing the race
    // nor finding the slot filled leaves an extra reference.
    ExpectCounts(*slot.load(), {0, 0, 2});
}

TEST(Win32LockConcurrency, HoldsKeepAnUnprotectedCounterExact)
{
    CRukWin32Lock lock;
    // A plain integer on purpose of the check: if two threads were ever inside the lock together,
    // increments could get lost and the sum would fall short of 4 * 400 = 1600.
    int64_t counter = 0;  // guarded by the lock only
    const int kThreads = 4, kRounds = 400;
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(new FnThread([&](FnThread&) {
            for (int k = 0; k < kRounds; ++k) {
                CRukWin32LockHold hold(&lock, __FILE__, __LINE__);
                lock.Lock();  // a nested hold inside the scope
                ++counter;
                // Takes the depth from 2 back to 1. The lock stays held until the scope object
                // releases it at the end of the round.
                lock.UnLockF(__FILE__, __LINE__);
            }
            return 0;
        }));
        ASSERT_TRUE(threads.back()->Create());
    }
    for (auto& t : threads)
        ASSERT_TRUE(t->Stop(60000));
    EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
    EXPECT_EQ(lock.LockCount(), 0);
    EXPECT_EQ(lock.References(), 1);
}

TEST(Win32LockConcurrency, HoldOfADeadThreadIsTakenOverWithDepthReset)
{
    CRukWin32Lock lock;
    FnThread dies([&](FnThread&) {
        lock.Lock();
        lock.Lock();
        return 0;  // ends holding the lock twice
    });
    ASSERT_TRUE(dies.Create());
    ASSERT_TRUE(dies.Stop(10000));
    // The dead thread left {2, 2, 3}. Taking over adds one to the lock count and the references,
    // but sets the depth to 1 instead of 3.
    EXPECT_EQ(lock.Lock(), 0u);
    // The dead owner's two holds stay in the lock count and the references; the depth restarts.
    ExpectCounts(lock, {3, 1, 4});
    // The result is the remaining depth, so it is 0 although the lock count still stands at 2.
    EXPECT_EQ(lock.UnLockF("main", 1), 0);
    ExpectCounts(lock, {2, 0, 3});
}

TEST(Win32LockConcurrency, EveryThreadWaitingForTheHolderGetsTheLockInTurn)
{
    CRukWin32Lock lock;
    lock.Lock();
    const int kWaiters = 3;
    std::atomic<int> arrived{0};
    // Read by the test only after all waiters have been stopped, when no thread can change it any
    // more.
    int holds = 0;  // guarded by the lock only
    std::vector<std::unique_ptr<FnThread>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back(new FnThread([&](FnThread&) {
            ++arrived;
            CRukWin32LockHold hold(&lock, __FILE__, __LINE__);
            ++holds;
            plat::Sleep(5);  // the others stay asleep meanwhile
            return 0;
        }));
        ASSERT_TRUE(waiters.back()->Create());
    }
    ASSERT_TRUE(WaitUntil([&] { return arrived.load() == kWaiters; }));
    // `arrived` goes up before the lock is requested, so reaching the full count does not yet
    // prove that the threads are asleep.
    plat::Sleep(50);  // long enough for all of them to sleep on the lock
    EXPECT_EQ(lock.UnLockF("main", 1), 0);
    // One release wakes one sleeper; each of them must still come in turn.
    for (auto& t : waiters)
        ASSERT_TRUE(t->Stop(10000)) << "a thread waiting for the lock was never woken";
    EXPECT_EQ(holds, kWaiters);
    ExpectCounts(lock, {0, 0, 1});
}

TEST(Win32LockConcurrency, ThreadWaitingWhenTheHolderEndsTakesTheLockOver)
{
    CRukWin32Lock lock;
    StartGate end;
    std::atomic<bool> held{false};
    FnThread dies([&](FnThread&) {
        lock.Lock();
        lock.Lock();
        // Set after both holds are taken, so the second thread is not created before the lock is
        // really owned.
        held = true;
        end.Pass();
        return 0;  // ends holding the lock twice
    });
    // Needs no atomic: the second thread writes it before it ends, and the test reads it after
    // Stop has seen that end.
    LockCounts taken{};
    FnThread waits([&](FnThread&) {
        lock.Lock();
        taken = CountsOf(lock);
        return lock.UnLockF("waits", 1);
    });
    ASSERT_TRUE(dies.Create());
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    ASSERT_TRUE(waits.Create());
    plat::Sleep(50);  // the second thread sleeps on the lock
    end.Open();
    ASSERT_TRUE(dies.Stop(10000));
    ASSERT_TRUE(waits.Stop(10000)) << "the lock of the thread that ended was not given up";
    // Two holds left by the ended thread plus the new one make 3. The references add the lock's
    // own, which makes 4, while the depth starts again at 1.
    EXPECT_EQ(taken.lockCount, 3);
    EXPECT_EQ(taken.depth, 1);
    EXPECT_EQ(taken.references, 4);
    EXPECT_EQ(ExitCodeOf(waits), 0u);
    ExpectCounts(lock, {2, 0, 3});
}

TEST(Win32LockConcurrency, LockGoneWhileHeldIsNotGivenUpWhenItsThreadEnds)
{
    // An embedded lock can end with its owner while the thread still holds it; the thread's end
    // must then give up only the locks that still exist (the sanitizer build checks).
    CRukWin32Lock kept;
    FnThread ends([&](FnThread&) {
        kept.Lock();
        CRukWin32Lock* gone = new CRukWin32Lock();
        gone->Lock();
        delete gone;
        return 0;  // ends holding `kept`
    });
    ASSERT_TRUE(ends.Create());
    ASSERT_TRUE(ends.Stop(10000));
    // Succeeds by taking over the one hold the ended thread left on `kept`, which gives 1 + 1 = 2
    // for the lock count and 3 for the references.
    EXPECT_EQ(kept.Lock(), 0u);
    ExpectCounts(kept, {2, 1, 3});
    EXPECT_EQ(kept.UnLockF("main", 1), 0);
}

// ---- CRukCountedMutex ---------------------------------------------------------------------------

TEST(CountedMutex, CountIsOwnReferencePlusHolds)
{
    // The caller receives the object with one reference and has to give it back with Release, as
    // the last line of this test does.
    CRukCountedMutex* m = CRukCountedMutex::Create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Count(), 1);
    m->Lock();
    m->Lock();
    EXPECT_EQ(m->Count(), 3);
    m->Unlock();
    EXPECT_EQ(m->Count(), 2);
    m->Unlock();
    EXPECT_EQ(m->Count(), 1);
    // Without a hold the release fails and the count is restored.
    m->Unlock();
    EXPECT_EQ(m->Count(), 1);
    // Adds a reference without taking the mutex, so it is paired with Release and not with Unlock.
    m->Retain();
    EXPECT_EQ(m->Count(), 2);
    m->Release();
    EXPECT_EQ(m->Count(), 1);
    m->Release();  // the last reference: the object is gone (the sanitizer build checks)
}

TEST(CountedMutex, ProcessWideInstanceRestsAtTwo)
{
    // The instance belongs to the type argument. A type local to this test gives a mutex that no
    // other code holds, so exact counts can be expected.
    struct Tag {};
    CRukCountedMutex* m = CRukGlobalCountedMutex<Tag>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Count(), 2);
    EXPECT_EQ(CRukGlobalCountedMutex<Tag>(), m);
    struct OtherTag {};
    EXPECT_NE(CRukGlobalCountedMutex<OtherTag>(), m);
    {
        CRukCountedMutexHold hold(m);
        EXPECT_EQ(m->Count(), 3);
    }
    EXPECT_EQ(m->Count(), 2);
}

TEST(CountedMutexConcurrency, NonHolderUnlockRestoresTheCount)
{
    CRukCountedMutex* m = CRukCountedMutex::Create();
    ASSERT_NE(m, nullptr);
    m->Lock();
    FnThread other([&](FnThread&) {
        m->Unlock();
        return 0;
    });
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(other.Stop(10000));
    // The object's own reference and this thread's hold are both still counted, so the foreign
    // Unlock changed nothing.
    EXPECT_EQ(m->Count(), 2);
    m->Unlock();
    EXPECT_EQ(m->Count(), 1);
    m->Release();
}

TEST(CountedMutexConcurrency, RacingFirstUsersShareOneInstanceAndHoldsExclude)
{
    static std::atomic<CRukCountedMutex*> slot{nullptr};
    const int kThreads = 4, kRounds = 400;
    StartGate gate;
    // Guarded by the mutex alone, so the exact total of 1600 at the end depends on the holds
    // shutting each other out.
    int64_t counter = 0;
    std::atomic<CRukCountedMutex*> seen[kThreads];
    std::vector<std::unique_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        seen[i] = nullptr;
        threads.emplace_back(new FnThread([&, i](FnThread&) {
            gate.Pass();
            CRukCountedMutex* m = CRukCountedMutex::GetOrCreate(slot);
            seen[i] = m;
            for (int k = 0; k < kRounds; ++k) {
                CRukCountedMutexHold hold(m);
                // The scope object releases the mutex at the end of each round, which lets the
                // other threads in between increments.
                ++counter;
            }
            return 0;
        }));
        ASSERT_TRUE(threads.back()->Create());
    }
    gate.Open();
    for (auto& t : threads)
        ASSERT_TRUE(t->Stop(60000));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(seen[i].load(), slot.load());
    EXPECT_EQ(counter, int64_t(kThreads) * kRounds);
    // All 1600 holds have been given back, and the racing first calls left no reference beyond the
    // resting two.
    EXPECT_EQ(slot.load()->Count(), 2);
}
