// The shaper thread and its tree: the fixed tree, ticks driven by the test (ring counts, banks,
// budgets), the 200 ms grid of the real thread, stopping and teardown; and the distribution of
// a node's budget over attached connection limiters.
#include "socket2/CRukConnectionInTimeCharacteristics.h"
#include "socket2/CRukShaperThread.h"
#include "socket2/CRukTcpLLShaper.h"
#include "socket2/CRukTcpShaper.h"
#include "ShaperTestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How long a thread that sleeps on an event takes to run again once the event is set, in ms.
// The real thread's timing can only be judged when this is well below a tick: on a machine so
// busy that a mere wake-up takes longer, the tests below cannot check their claims.
long long WakeUpMs()
{
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
    Clock::time_point woken;
    std::thread sleeper([&] {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return set; });
        woken = Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Clock::time_point start = Clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        set = true;
    }
    changed.notify_one();
    sleeper.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(woken - start).count();
}

const long long kBusyWakeUpMs = 50;

// A shaper thread that the test drives: its own thread is stopped at once.
std::unique_ptr<CRukShaperThread> DrivenShaper()
{
    std::unique_ptr<CRukShaperThread> shaper(new CRukShaperThread());
    EXPECT_TRUE(shaper->Stop(10000));
    return shaper;
}

void Ticks(CRukShaperThread& shaper, int count)
{
    for (int i = 0; i < count; ++i)
        shaper.Tick();
}

TEST(ShaperThread, BuildsTheFixedTree)
{
    std::unique_ptr<CRukShaperThread> shaper = DrivenShaper();
    SocketLockHold hold;
    ASSERT_EQ(2u, shaper->Roots().Count());
    CRukTcpShaper* send = shaper->Roots().First();
    CRukTcpShaper* recv = shaper->Roots().Next(send);
    EXPECT_EQ(send, shaper->SendRoot());
    EXPECT_EQ(recv, shaper->RecvRoot());
    EXPECT_STREQ("send", send->m_Name.Text());
    EXPECT_STREQ("recv", recv->m_Name.Text());
    struct Expect {
        CRukTcpShaper* node;
        CRukTcpShaper* parent;
        double weight;
        int32_t maxSpeed;
    };
    const Expect nodes[] = {
        {send, nullptr, 1.0, 429496729},
        {recv, nullptr, 1.0, 429496729},
        {shaper->SendChild(), send, 10.0, 2},
        {shaper->RecvChild(), recv, 10.0, 2},
    };
    for (const Expect& e : nodes) {
        ASSERT_NE(nullptr, e.node);
        SCOPED_TRACE(e.node->m_Name.Text());
        EXPECT_EQ(e.parent, e.node->Parent());
        EXPECT_EQ(e.weight, e.node->m_Weight);
        EXPECT_EQ(e.maxSpeed, e.node->m_MaxSpeed);
        EXPECT_EQ(e.maxSpeed, e.node->m_Bank);
        EXPECT_EQ(0, e.node->m_Type);
        EXPECT_EQ(-3, e.node->m_UserId);
        EXPECT_EQ(0, e.node->m_SubtreeConnectionCount);
        for (int scale = 0; scale < 4; ++scale) {
            ASSERT_NE(nullptr, e.node->Stats(scale));
            EXPECT_EQ(1, e.node->Stats(scale)->Count());
            EXPECT_EQ(0, e.node->Stats(scale)->Newest(0));
        }
        EXPECT_EQ(183 + 1, e.node->Stats(3)->Capacity());
    }
    EXPECT_STREQ("102400", shaper->SendChild()->m_Name.Text());
    EXPECT_EQ(shaper->SendChild(), send->FindChild(CRukString("102400")));
    EXPECT_EQ(shaper->RecvChild(), recv->FindChild(CRukString("102400")));
    EXPECT_EQ(1u, send->ChildCount());
}

TEST(ShaperThread, DrivenTicksCountSecondsFillTheRingsAndKeepTheBanks)
{
    std::unique_ptr<CRukShaperThread> shaper = DrivenShaper();
    CRukTcpShaper* nodes[4] = {shaper->SendRoot(), shaper->RecvRoot(), shaper->SendChild(), shaper->RecvChild()};
    struct Mark {
        int seconds;
        int32_t counts[4];
    };
    const Mark marks[] = {
        {0, {1, 1, 1, 1}},   {1, {2, 1, 1, 1}},       {7, {8, 1, 1, 1}},       {59, {60, 1, 1, 1}},
        {60, {61, 2, 1, 1}}, {3599, {121, 60, 1, 1}}, {3600, {121, 61, 2, 1}},
    };
    int seconds = 0;
    for (const Mark& mark : marks) {
        Ticks(*shaper, (mark.seconds - seconds) * 5);
        seconds = mark.seconds;
        SocketLockHold hold;
        EXPECT_EQ(0, shaper->TickCounter());
        EXPECT_EQ(seconds, shaper->SecondCounter());
        for (CRukTcpShaper* node : nodes) {
            for (int scale = 0; scale < 4; ++scale) {
                CRukConnectionInTimeCharacteristics* ring = node->Stats(scale);
                EXPECT_EQ(mark.counts[scale], scale == 0 ? ring->Held() : ring->Count())
                    << node->m_Name.Text() << " scale " << scale << " at " << seconds << " s";
            }
            // Every sample is the node's (zero) traffic.
            EXPECT_EQ(0, node->Stats(0)->Newest(0));
            EXPECT_EQ(node->m_MaxSpeed, node->m_Bank);
            EXPECT_EQ(0, node->m_BytesLastSecond);
        }
        EXPECT_EQ(0u, shaper->LastWakeCount());
    }
    // Three ticks more: not a second yet.
    Ticks(*shaper, 3);
    SocketLockHold hold;
    EXPECT_EQ(3, shaper->TickCounter());
    EXPECT_EQ(3600, shaper->SecondCounter());
    EXPECT_EQ(121 + 3600 - 120, shaper->SendRoot()->Stats(0)->Count());
    // The distribution gave each child its ceiling and left the roots reset.
    for (CRukTcpShaper* child : {shaper->SendChild(), shaper->RecvChild()}) {
        EXPECT_DOUBLE_EQ(2.0, child->m_Max);
        EXPECT_DOUBLE_EQ(2.0, child->m_Available);
    }
    for (CRukTcpShaper* root : {shaper->SendRoot(), shaper->RecvRoot()}) {
        EXPECT_DOUBLE_EQ(0.0, root->m_Available);
        EXPECT_DOUBLE_EQ(2147483647.0, root->m_Max);
    }
}

TEST(ShaperThread, RunsOnItsOwnAndStopsWithinATick)
{
    std::unique_ptr<CRukShaperThread> shaper(new CRukShaperThread());
    ASSERT_TRUE(shaper->HasThread());
    Clock::time_point start = Clock::now();
    // The first second is counted after five ticks; a busy machine may take longer.
    while (MsSince(start) < 30000) {
        {
            SocketLockHold hold;
            if (shaper->SecondCounter() >= 1)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        SocketLockHold hold;
        EXPECT_GE(shaper->SecondCounter(), 1);
        EXPECT_GE(shaper->SendRoot()->Stats(0)->Count(), 2);
    }
    Clock::time_point stopAt = Clock::now();
    EXPECT_TRUE(shaper->Stop(10000));
    const long long stopMs = MsSince(stopAt);
    long ticks = shaper->TicksRun();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ticks, shaper->TicksRun());
    // The thread sleeps between ticks, so it sees the stop at once; 200 ms is one tick.
    if (stopMs >= 200 && WakeUpMs() >= kBusyWakeUpMs)
        GTEST_SKIP() << "a wake-up alone takes longer than a tick can tell apart now";
    EXPECT_LT(stopMs, 200);
}

TEST(ShaperThread, LateTicksRunAtOnceAndKeepTheGrid)
{
    // The socket lock is held for the first 700 ms, so the ticks due at 200, 400 and 600 ms are
    // late. They run as soon as the lock is free, and the next ones follow at 800 and 1000 ms:
    // five ticks by 1100 ms. A schedule that counted from the late tick would have two or three.
    Clock::time_point start;
    std::unique_ptr<CRukShaperThread> shaper;
    {
        SocketLockHold hold;
        start = Clock::now();
        shaper.reset(new CRukShaperThread());  // the constructor's own hold nests in ours
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(0, shaper->TicksRun());
    }
    while (MsSince(start) < 1100)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long ticks = shaper->TicksRun();
    if ((ticks < 4 || ticks > 6) && WakeUpMs() >= kBusyWakeUpMs)
        GTEST_SKIP() << "a wake-up alone takes longer than the grid can tell apart now";
    EXPECT_GE(ticks, 4);
    EXPECT_LE(ticks, 6);
}

TEST(ShaperThread, DestructionFreesTheTreeAndGivesTheLockReferenceBack)
{
    const uint64_t blocksBefore = BlocksInUse();
    int32_t references;
    {
        SocketLockHold hold;
        references = GetSocketLock()->References();
    }
    {
        CRukShaperThread shaper;
        {
            SocketLockHold hold;
            EXPECT_EQ(references + 1, GetSocketLock()->References());
            // Four nodes, four rings each, one block per ring.
            EXPECT_EQ(blocksBefore + 16, BlocksInUse());
        }
        // A node added under a root goes with the tree, its own child too.
        SocketLockHold hold;
        CRukTcpShaper* extra = new CRukTcpShaper("extra", 1.0, 5000);
        CRukTcpShaper* below = new CRukTcpShaper("below", 1.0, 5000);
        ASSERT_TRUE(shaper.SendRoot()->AddChild(extra));
        ASSERT_TRUE(extra->AddChild(below));
        EXPECT_EQ(blocksBefore + 24, BlocksInUse());
    }
    EXPECT_EQ(blocksBefore, BlocksInUse());
    SocketLockHold hold;
    EXPECT_EQ(references, GetSocketLock()->References());
}

TEST(ShaperNode, ChildrenAreEnteredOnceByNameOrById)
{
    SocketLockHold hold;
    CRukTcpShaper parent("parent", 1.0, -1);
    CRukTcpShaper other("other", 1.0, -1);
    std::unique_ptr<CRukTcpShaper> a(new CRukTcpShaper("a", 1.0, -1));
    std::unique_ptr<CRukTcpShaper> sameName(new CRukTcpShaper("a", 1.0, -1));
    std::unique_ptr<CRukTcpShaper> byId(new CRukTcpShaper("x", 1.0, -1));
    std::unique_ptr<CRukTcpShaper> sameId(new CRukTcpShaper("y", 1.0, -1));
    byId->m_Type = 1;
    byId->m_UserId = 7;
    sameId->m_Type = 1;
    sameId->m_UserId = 7;

    EXPECT_TRUE(parent.AddChild(a.get()));
    EXPECT_FALSE(other.AddChild(a.get()));          // already has a parent
    EXPECT_FALSE(parent.AddChild(sameName.get()));  // name taken
    EXPECT_EQ(nullptr, sameName->Parent());
    EXPECT_TRUE(parent.AddChild(byId.get()));
    EXPECT_FALSE(parent.AddChild(sameId.get()));  // id taken
    EXPECT_EQ(byId.get(), parent.FindChild(7));
    EXPECT_EQ(a.get(), parent.FindChild(CRukString("a")));
    EXPECT_EQ(2u, parent.ChildCount());
    EXPECT_FALSE(a->AddChild(&parent));  // a node cannot go below its own child
    EXPECT_FALSE(parent.AddChild(&parent));

    EXPECT_FALSE(other.RemoveChild(a.get()));  // not its child
    EXPECT_TRUE(parent.RemoveChild(a.get()));
    EXPECT_EQ(nullptr, a->Parent());
    EXPECT_EQ(nullptr, parent.FindChild(CRukString("a")));
    EXPECT_TRUE(parent.AddChild(sameName.get()));  // the name is free again
    // A child that is destroyed leaves its parent.
    byId.reset();
    EXPECT_EQ(nullptr, parent.FindChild(7));
    EXPECT_EQ(1u, parent.ChildCount());
}

// A tree under a driven shaper's "send" root for the distribution tests, with limiters that
// belong to no socket.
class Distribution : public ::testing::Test {
protected:
    void SetUp() override { m_Shaper = DrivenShaper(); }
    void TearDown() override
    {
        // Limiters first: their teardown detaches them from the nodes.
        m_Limiters.clear();
        m_Shaper.reset();
    }

    CRukTcpShaper* Node(const char* name, double weight, int32_t maxSpeed, CRukTcpShaper* parent)
    {
        CRukTcpShaper* node = new CRukTcpShaper(name, weight, maxSpeed);
        SocketLockHold hold;
        EXPECT_TRUE((parent ? parent : m_Shaper->SendRoot())->AddChild(node));
        return node;
    }
    CRukTcpLLShaper* Limiter(CRukTcpShaper* node, double weight = 1.0, int32_t maxSpeed = -1)
    {
        m_Limiters.emplace_back(new CRukTcpLLShaper(nullptr));
        CRukTcpLLShaper* limiter = m_Limiters.back().get();
        limiter->m_Weight = weight;
        limiter->m_MaxSpeedLimit = maxSpeed;
        SocketLockHold hold;
        EXPECT_TRUE(node->AttachConnection(limiter));
        return limiter;
    }
    int Allowance(CRukTcpLLShaper* limiter)
    {
        SocketLockHold hold;
        return limiter->GetAllowance(1000000);
    }

    std::unique_ptr<CRukShaperThread> m_Shaper;
    std::vector<std::unique_ptr<CRukTcpLLShaper>> m_Limiters;
};

TEST_F(Distribution, BudgetIsSharedByWeightWithinCeilings)
{
    struct Case {
        const char* what;
        double weights[2];
        int32_t speeds[2];
        int expected[2];
    };
    // The node moves 500 bytes per second: 100 per tick.
    const Case cases[] = {
        {"equal", {1, 1}, {-1, -1}, {50, 50}},
        {"one to three", {1, 3}, {-1, -1}, {25, 75}},
        {"first capped at 10 per tick", {1, 1}, {50, -1}, {10, 90}},
        {"both capped", {1, 1}, {50, 100}, {10, 20}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "node" + std::to_string(n++);
        CRukTcpShaper* node = Node(name.c_str(), 1.0, 500, nullptr);
        CRukTcpLLShaper* first = Limiter(node, c.weights[0], c.speeds[0]);
        CRukTcpLLShaper* second = Limiter(node, c.weights[1], c.speeds[1]);
        EXPECT_EQ(0, Allowance(first));  // nothing before the first tick
        m_Shaper->Tick();
        EXPECT_EQ(c.expected[0], Allowance(first));
        EXPECT_EQ(c.expected[1], Allowance(second));
        SocketLockHold hold;
        EXPECT_EQ(2, node->m_ConnectionCount);
        EXPECT_EQ(2u, m_Shaper->LastWakeCount() - 2 * (n - 1));
    }
}

TEST_F(Distribution, ANodeWithoutTakersGivesItsShareBack)
{
    // 100 per tick under "mid", split between "idle" (no connection) and "busy" (one): the
    // idle half goes back up and on to busy's connection.
    CRukTcpShaper* mid = Node("mid", 1.0, 500, nullptr);
    Node("idle", 1.0, -1, mid);
    CRukTcpShaper* busy = Node("busy", 1.0, -1, mid);
    CRukTcpLLShaper* limiter = Limiter(busy);
    m_Shaper->Tick();
    EXPECT_EQ(100, Allowance(limiter));
    SocketLockHold hold;
    EXPECT_EQ(1, mid->m_SubtreeConnectionCount);
    EXPECT_EQ(1, mid->m_ChildrenWithConnections);
    EXPECT_EQ(0, mid->m_ConnectionCount);
    EXPECT_EQ(1, m_Shaper->SendRoot()->m_SubtreeConnectionCount);
}

TEST_F(Distribution, AConnectionThatDidNotRunOutLendsToOneThatDid)
{
    CRukTcpShaper* node = Node("node", 1.0, 500, nullptr);
    CRukTcpLLShaper* quiet = Limiter(node);
    CRukTcpLLShaper* busy = Limiter(node);
    m_Shaper->Tick();
    ASSERT_EQ(50, Allowance(quiet));
    ASSERT_EQ(50, Allowance(busy));
    {
        // busy moves its 50 bytes and finds no allowance left; quiet moves 3.
        SocketLockHold hold;
        busy->AddBytes(50);
        EXPECT_EQ(0, busy->GetAllowance(1000));
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, plat::WaitForSingleObject(busy->GetEvent(), 0));
        quiet->AddBytes(3);
        EXPECT_EQ(53, node->m_BytesThisTick);
        EXPECT_EQ(100 - 53, node->m_Bank);
    }
    m_Shaper->Tick();
    // quiet keeps twice what it used, busy gets the rest; the tick woke busy's registry.
    EXPECT_EQ(6, Allowance(quiet));
    EXPECT_EQ(94, Allowance(busy));
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, plat::WaitForSingleObject(busy->GetEvent(), 0));
    SocketLockHold hold;
    EXPECT_EQ(100, node->m_Bank);
    EXPECT_EQ(0, node->m_BytesThisTick);
    EXPECT_EQ(53, node->m_BytesThisSecond);
    EXPECT_EQ(50, busy->m_BytesThisSecond);
}

TEST_F(Distribution, BytesOfASecondReachTheRingsAndTheLastSecond)
{
    CRukTcpShaper* node = Node("node", 1.0, 5000, nullptr);
    CRukTcpLLShaper* limiter = Limiter(node);
    Ticks(*m_Shaper, 2);
    {
        SocketLockHold hold;
        limiter->AddBytes(400);
    }
    Ticks(*m_Shaper, 3);  // the fifth tick ends the second
    SocketLockHold hold;
    EXPECT_EQ(400, node->m_BytesLastSecond);
    EXPECT_EQ(400, limiter->m_BytesLastSecond);
    EXPECT_EQ(400, node->Stats(0)->Newest(0));
    EXPECT_EQ(400, m_Shaper->SendRoot()->Stats(0)->Newest(0));
    EXPECT_EQ(0, m_Shaper->RecvRoot()->Stats(0)->Newest(0));
    EXPECT_EQ(400, node->Stats(1)->Current());  // the minute is still being summed
}

TEST_F(Distribution, EveryAttachedLimiterIsWokenOncePerTick)
{
    // Seven limiters over two nodes: the tick wakes each of them, whatever order the shuffle
    // gives, and only attached ones.
    CRukTcpShaper* first = Node("first", 1.0, 500, nullptr);
    CRukTcpShaper* second = Node("second", 1.0, 500, first);
    std::vector<CRukTcpLLShaper*> limiters;
    for (int i = 0; i < 7; ++i)
        limiters.push_back(Limiter(i < 3 ? first : second));
    std::unique_ptr<CRukTcpLLShaper> detached(new CRukTcpLLShaper(nullptr));
    for (int round = 0; round < 3; ++round) {
        for (CRukTcpLLShaper* limiter : limiters)
            plat::ResetEvent(limiter->GetEvent());
        plat::ResetEvent(detached->GetEvent());
        m_Shaper->Tick();
        for (CRukTcpLLShaper* limiter : limiters)
            EXPECT_EQ((DWORD)WAIT_OBJECT_0, plat::WaitForSingleObject(limiter->GetEvent(), 0)) << round;
        EXPECT_EQ((DWORD)WAIT_TIMEOUT, plat::WaitForSingleObject(detached->GetEvent(), 0));
        SocketLockHold hold;
        EXPECT_EQ(7u, m_Shaper->LastWakeCount());
    }
}

TEST_F(Distribution, ALimiterThatGoesAwayLeavesItsNode)
{
    CRukTcpShaper* node = Node("node", 1.0, 500, nullptr);
    Limiter(node);
    CRukTcpLLShaper* limiter = Limiter(node);
    EXPECT_FALSE(node->AttachConnection(limiter));  // attached already
    {
        SocketLockHold hold;
        EXPECT_EQ(2, node->m_ConnectionCount);
        EXPECT_EQ(2, m_Shaper->SendRoot()->m_SubtreeConnectionCount);
    }
    m_Limiters.clear();
    SocketLockHold hold;
    EXPECT_EQ(0, node->m_ConnectionCount);
    EXPECT_EQ(0, m_Shaper->SendRoot()->m_SubtreeConnectionCount);
    EXPECT_EQ(0, m_Shaper->SendRoot()->m_ChildrenWithConnections);
    EXPECT_TRUE(node->Connections().IsEmpty());
}

TEST_F(Distribution, ATreeDestroyedBeforeItsLimitersLeavesThemUnlimited)
{
    CRukTcpShaper* node = Node("node", 1.0, 500, nullptr);
    CRukTcpLLShaper* limiter = Limiter(node);
    m_Shaper.reset();
    SocketLockHold hold;
    EXPECT_FALSE(limiter->IsAttached());
    EXPECT_EQ(777, limiter->GetAllowance(777));
}

}  // namespace

namespace {

TEST(ShaperConcurrency, TicksWhileSocketsAttachUseAndDropTheirLimiters)
{
    // The running thread ticks every 200 ms while this thread attaches limiters to a node,
    // moves bytes through them and destroys them; every step holds the socket lock.
    CRukShaperThread shaper;
    CRukTcpShaper* node = new CRukTcpShaper("node", 1.0, 1000000);
    {
        SocketLockHold hold;
        ASSERT_TRUE(shaper.RecvRoot()->AddChild(node));
    }
    Clock::time_point start = Clock::now();
    int moved = 0;
    int rounds = 0;
    while (MsSince(start) < 1200 && rounds < 200) {
        ++rounds;
        std::unique_ptr<CRukTcpLLShaper> limiters[3];
        for (auto& limiter : limiters) {
            limiter.reset(new CRukTcpLLShaper(nullptr));
            SocketLockHold hold;
            ASSERT_TRUE(node->AttachConnection(limiter.get()));
        }
        for (int i = 0; i < 5; ++i) {
            for (auto& limiter : limiters) {
                SocketLockHold hold;
                int allowed = limiter->GetAllowance(100);
                limiter->AddBytes(allowed);
                moved += allowed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_GT(shaper.TicksRun(), 2);
    // 200000 bytes per tick for the node: whatever passed, it was never more than the ticks
    // that have run (plus the one in progress) allowed.
    EXPECT_LE(moved, (shaper.TicksRun() + 1) * 200000);
    SocketLockHold hold;
    EXPECT_EQ(0, node->m_SubtreeConnectionCount);
    EXPECT_EQ(0, shaper.RecvRoot()->m_SubtreeConnectionCount);
}

}  // namespace
