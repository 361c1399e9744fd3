// CRukNodePool and CRukPtr / CRukPtrAE: block growth, references and self-destruction of the
// pool; construction, failure modes, Resize and GetAt of the arrays.
#include "AllocFailure.h"
#include "containers/CRukNodePool.h"
#include "containers/CRukPtr.h"
#include "threads/CRukThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Failing allocations must return null under the address sanitizer, as they do elsewhere.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

struct Node16 {
    void* a;
    uint64_t b;
};
struct alignas(32) AlignedNode {
    char bytes[40];
};

// Restores the library switch at the end of a test.
struct ThrowSwitch {
    explicit ThrowSwitch(bool on) { g_ThrowOnAllocError = on; }
    // Runs on an exception too. It sets the switch to off and not to its former value.
    ~ThrowSwitch() { g_ThrowOnAllocError = false; }
};

}  // namespace

TEST(NodePool, BlocksDoubleAndNodesAreReused)
{
    typedef CRukNodePool<Node16> Pool;
    Pool* pool = Pool::Create(-1);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->LockMode(), -1);
    // A new pool counts no reference, so without the AddRef below the last node given back would
    // free it.
    EXPECT_EQ(pool->References(), 0);
    EXPECT_EQ(pool->TotalNodes(), 0u);
    Pool::AddRef(pool);  // keep the pool while nodes come and go

    std::vector<void*> nodes;
    // A block is added only when no node is free, and the blocks hold 1, 2, 4 and 8 nodes: the
    // total steps to 3 at the second node, 7 at the fourth and 15 at the eighth.
    const uint64_t wantTotal[] = {1, 3, 3, 7, 7, 7, 7, 15};
    for (int i = 0; i < 8; ++i) {
        nodes.push_back(Pool::AllocNode(pool));
        ASSERT_NE(nodes.back(), nullptr);
        EXPECT_EQ(pool->TotalNodes(), wantTotal[i]) << "after node " << i + 1;
        EXPECT_EQ(pool->FreeNodes(), wantTotal[i] - (i + 1));
        EXPECT_EQ(pool->References(), i + 2);
    }
    EXPECT_EQ(pool->BlockCount(), 4);
    EXPECT_EQ(std::set<void*>(nodes.begin(), nodes.end()).size(), nodes.size());
    for (void* n : nodes)
        std::memset(n, 0xAB, sizeof(Node16));  // the whole node is usable

    // The last node given back is the next handed out.
    void* back = nodes[3];
    Pool::FreeNode(pool, back);
    EXPECT_EQ(Pool::AllocNode(pool), back);
    EXPECT_EQ(pool->TotalNodes(), 15u);

    for (void* n : nodes)
        Pool::FreeNode(pool, n);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->References(), 1);
    EXPECT_EQ(pool->FreeNodes(), 15u);
    // Dropping the last reference frees the pool and clears the owner's pointer.
    Pool::Release(pool);
    EXPECT_EQ(pool, nullptr);
}

TEST(NodePool, LastNodeBackFreesThePool)
{
    typedef CRukNodePool<Node16> Pool;
    Pool* pool = Pool::Create(-1);
    void* a = Pool::AllocNode(pool);
    void* b = Pool::AllocNode(pool);
    ASSERT_NE(b, nullptr);
    Pool::FreeNode(pool, a);
    // Nobody called AddRef, so node b alone keeps the pool alive; giving it back sets pool to null
    // through the reference parameter.
    EXPECT_NE(pool, nullptr);
    Pool::FreeNode(pool, b);
    EXPECT_EQ(pool, nullptr);
}

TEST(NodePool, NodesHonourTheTypesAlignmentAndPrefillReachesTheCount)
{
    typedef CRukNodePool<AlignedNode> Pool;
    Pool* pool = Pool::Create(-1);
    Pool::AddRef(pool);
    // After four blocks the pool has 15 nodes, short of 16, so a fifth block of 16 follows.
    EXPECT_TRUE(pool->Prefill(16));
    EXPECT_EQ(pool->TotalNodes(), 31u);  // blocks of 1, 2, 4, 8 and 16
    EXPECT_EQ(pool->BlockCount(), 5);
    std::vector<AlignedNode*> nodes;
    // Taking all 31 nodes checks the alignment in every block, at its start and inside it.
    for (int i = 0; i < 31; ++i) {
        nodes.push_back(Pool::NewNode(pool));
        ASSERT_NE(nodes.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes.back()) % 32, 0u);
    }
    EXPECT_EQ(pool->TotalNodes(), 31u);
    for (AlignedNode* n : nodes)
        Pool::DeleteNode(pool, n);
    Pool::Release(pool);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(Pool::BlockSize(0), 1u);
    EXPECT_EQ(Pool::BlockSize(31), uint64_t(1) << 31);
    EXPECT_EQ(Pool::BlockSize(32), 1u);  // slots 32 to 63 repeat the sizes
}

TEST(NodePool, ProcessWidePoolIsRemadeAfterItFreedItself)
{
    struct GlobalNode {
        uint64_t a, b;
    };
    typedef CRukNodePool<GlobalNode> Pool;
    // Starts as null: AllocGlobalNode creates the pool in the slot and FreeNode clears the slot
    // again with the last node, so a caller must go through the slot and not keep a pool pointer
    // of its own.
    static Pool* slot = nullptr;
    void* a = Pool::AllocGlobalNode(slot);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->LockMode(), 0);
    EXPECT_EQ(slot->References(), 1);
    // The node type's mutex exists and is not held after the call.
    ASSERT_NE(Pool::TypeMutex(), nullptr);
    EXPECT_EQ(Pool::TypeMutex()->Count(), 2);
    Pool::FreeNode(slot, a);
    EXPECT_EQ(slot, nullptr);
    void* b = Pool::AllocGlobalNode(slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->TotalNodes(), 1u);
    Pool::FreeNode(slot, b);
    EXPECT_EQ(slot, nullptr);
}

namespace {

struct SharedNode {
    uint64_t owner, serial;
};

// Allocates and frees nodes of a process-wide pool, checking that no node is handed out twice.
class PoolWorker : public CRukThread {
public:
    // Holds the address of the slot, since the pool behind it may be freed and made anew while the
    // workers run.
    PoolWorker(CRukNodePool<SharedNode>** slot, uint64_t id) : m_pSlot(slot), m_Id(id) {}
    // The thread is stopped here, while m_pSlot and m_Id, which Run uses, still exist.
    ~PoolWorker() override { StopAndWait(); }
    // Returns 0 on success, 1 when no node could be had and 2 when a node was overwritten; the
    // test reads it as the thread's exit code.
    int32_t Run() override
    {
        typedef CRukNodePool<SharedNode> Pool;
        std::vector<SharedNode*> held;
        for (uint64_t round = 0; round < 500; ++round) {
            void* storage = Pool::AllocGlobalNode(*m_pSlot);
            if (storage == nullptr)
                return 1;
            SharedNode* node = new (storage) SharedNode{m_Id, round};
            held.push_back(node);
            // Round 0 gives its node back at once; after that five nodes pile up and go back on
            // each fifth round. Rounds 496 to 499 leave four, which the loop at the end returns.
            if (held.size() == 7 || round % 5 == 0) {
                for (SharedNode* n : held) {
                    if (n->owner != m_Id)
                        return 2;  // another thread got the same node
                    Pool::FreeNode(*m_pSlot, n);
                }
                held.clear();
            }
        }
        for (SharedNode* n : held)
            Pool::FreeNode(*m_pSlot, n);
        return 0;
    }

private:
    CRukNodePool<SharedNode>** m_pSlot;
    uint64_t m_Id;
};

}  // namespace

TEST(NodePoolConcurrency, ProcessWidePoolServesSeveralThreads)
{
    typedef CRukNodePool<SharedNode> Pool;
    static Pool* slot = nullptr;
    std::vector<std::unique_ptr<PoolWorker>> workers;
    for (uint64_t i = 0; i < 4; ++i) {
        workers.emplace_back(new PoolWorker(&slot, i + 1));
        ASSERT_TRUE(workers.back()->Create());
    }
    for (auto& w : workers) {
        ASSERT_TRUE(w->Stop(60000));
        // 99 is not a result of Run, so a failed query cannot pass for success.
        DWORD code = 99;
        plat::GetExitCodeThread(w->ThreadHandle(), &code);
        EXPECT_EQ(code, 0u);
    }
    // Every node came back, so the pool freed itself.
    CRukCountedMutexHold hold(Pool::TypeMutex());
    EXPECT_EQ(slot, nullptr);
}

// ---- CRukPtr / CRukPtrAE ----------------------------------------------------------------------

TEST(Ptr, ConstructionAllocatesTheRequestedCount)
{
    CRukPtr<int> a(10);
    EXPECT_TRUE(a.IsValid());
    EXPECT_NE(a.Data(), nullptr);
    EXPECT_EQ(a.Count(), 10u);
    EXPECT_EQ(a.Requested(), 10u);
    EXPECT_EQ(a.FailMode(), 0);
    for (int i = 0; i < 10; ++i)
        a[i] = i;
    EXPECT_EQ(a[9], 9);

    // An empty array is valid although its data pointer is null, so validity has to be asked with
    // IsValid.
    CRukPtr<char> empty;
    EXPECT_TRUE(empty.IsValid());
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Count(), 0u);
}

TEST(Ptr, SizeOverflowLeavesAnInvalidArrayWithoutThrowing)
{
    ThrowSwitch on(true);
    // n is 2 to the power 62, and times 8 that is 2 to the power 65, which wraps to 0 in 64 bits.
    // Unchecked, it would ask for no bytes and seem to succeed.
    const uint64_t n = ~uint64_t(0) / 4 + 1;  // n x 8 bytes does not fit in 64 bits
    CRukPtr<uint64_t> a(n, 1);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.Data(), nullptr);
    // Count still gives n here although there is no data, so it must not be used without IsValid.
    EXPECT_EQ(a.Count(), n);
}

TEST(Ptr, FailedAllocationFollowsTheFailureMode)
{
    struct Case {
        int32_t mode;
        bool globalSwitch;
        bool throws;
    };
    // Mode 1 throws whatever the switch says, mode 0 follows the switch and mode -1 does not
    // throw.
    const Case cases[] = {
        {1, false, true}, {1, true, true}, {0, false, false}, {0, true, true}, {-1, false, false}, {-1, true, false},
    };
    for (const Case& c : cases) {
        ThrowSwitch sw(c.globalSwitch);
        std::string thrown;
        // Start values are the opposite of what is expected, so results never filled in cannot
        // pass.
        bool valid = true;
        uint64_t count = 1, requested = 0;
        try {
            CRukPtr<uint64_t> a(HugeCount(), c.mode);
            valid = a.IsValid();
            count = a.Count();
            requested = a.Requested();
        } catch (const char* text) {
            thrown = text;
        }
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " switch " + std::to_string(c.globalSwitch));
        if (c.throws) {
            EXPECT_EQ(thrown, "Memory allocation error");
        } else {
            EXPECT_EQ(thrown, "");
            EXPECT_FALSE(valid);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(requested, HugeCount());
        }
    }
}

TEST(Ptr, ResizeKeepsTheLeadingElements)
{
    CRukPtr<int> a(8, 1);
    for (int i = 0; i < 8; ++i)
        a[i] = 100 + i;
    EXPECT_EQ(a.Resize(3), 1);
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a.Requested(), 3u);
    EXPECT_EQ(a.FailMode(), 0);  // the rebuilt array's mode
    EXPECT_EQ(a[0], 100);
    EXPECT_EQ(a[2], 102);
    EXPECT_EQ(a.Resize(6), 1);
    EXPECT_EQ(a.Count(), 6u);
    EXPECT_EQ(a[1], 101);
    EXPECT_EQ(a[2], 102);
    EXPECT_EQ(a.Resize(0), 1);
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_TRUE(a.IsValid());
}

TEST(Ptr, FailedResizeLeavesTheArrayAsItWas)
{
    CRukPtr<uint64_t> a(4);
    for (int i = 0; i < 4; ++i)
        a[i] = i + 1;
    uint64_t* data = a.Data();
    EXPECT_EQ(a.Resize(HugeCount()), 0);
    EXPECT_EQ(a.Data(), data);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_EQ(a[3], 4u);
    ThrowSwitch on(true);
    // In mode 0 the switch decides: off gives 0, on throws. Neither way touches the old block.
    EXPECT_THROW(a.Resize(HugeCount()), const char*);
    EXPECT_EQ(a.Data(), data);
}

TEST(Ptr, GetAtGrowsToTheIndexOrDoublesTheCount)
{
    struct Case {
        uint64_t count, index, want;
    };
    // An index inside the array changes nothing. Otherwise the new count is the larger of index +
    // 1 and twice the old count: {8, 10} gives 16 over 11, {3, 100} gives 101 over 6.
    const Case cases[] = {{0, 5, 6}, {8, 10, 16}, {8, 7, 8}, {8, 8, 16}, {3, 100, 101}, {1, 0, 1}};
    for (const Case& c : cases) {
        CRukPtrAE<int> a(c.count);
        for (uint64_t i = 0; i < c.count; ++i)
            a[i] = int(i) * 3;
        a.GetAt(c.index) = -7;
        EXPECT_EQ(a.Count(), c.want) << c.count << " / " << c.index;
        EXPECT_EQ(a.Requested(), c.want);
        EXPECT_EQ(a[c.index], -7);
        for (uint64_t i = 0; i < c.count && i != c.index; ++i)
            EXPECT_EQ(a[i], int(i) * 3) << "element " << i << " kept";
    }
}

TEST(Ptr, FailedGetAtHandsOutTheDummyAndKeepsTheArray)
{
    CRukPtrAE<uint64_t> a(4, -1);
    for (int i = 0; i < 4; ++i)
        a[i] = 50 + i;
    uint64_t* data = a.Data();
    uint64_t& d = a.GetAt(HugeCount());
    // Failure gives a shared element of the class, so a caller has to compare addresses to notice
    // it, and a value written there does not reach the array.
    EXPECT_EQ(&d, &CRukPtrAE<uint64_t>::Dummy());
    // For the highest index, index + 1 wraps to 0; this must count as failed growth, not as a
    // small size.
    EXPECT_EQ(&a.GetAt(~uint64_t(0)), &CRukPtrAE<uint64_t>::Dummy());
    EXPECT_EQ(a.Data(), data);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_EQ(a[2], 52u);
    // With a throwing failure mode growth failure throws instead.
    CRukPtrAE<uint64_t> strict(4, 1);
    EXPECT_THROW(strict.GetAt(HugeCount()), const char*);
    EXPECT_EQ(strict.Count(), 4u);
}
