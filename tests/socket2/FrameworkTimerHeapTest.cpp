// The levelled timer heap: slot filling, ordering, equal keys, removal from the middle.
#include "socket2/CRukTimerHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Distinct fake timers: the heap only stores and returns the pointers.
CRukSocketTimer* Fake(intptr_t n)
{
    return reinterpret_cast<CRukSocketTimer*>(n * 16 + 16);
}

// Checks every entry against its slot fields and its children, and the count against the cursor.
void ExpectHeapShape(const CRukTimerHeap& heap)
{
    int64_t seen = 0;
    for (int level = 0; level < 20; ++level) {
        for (int64_t p = 0; p < (int64_t(1) << level); ++p) {
            CRukTimerHeapNode* node = heap.GetAt(level, p);
            bool beforeCursor =
                level < heap.GetCursorLevel() || (level == heap.GetCursorLevel() && p < heap.GetCursorPosition());
            ASSERT_EQ(beforeCursor, node != nullptr) << "slot (" << level << "," << p << ")";
            if (!node)
                continue;
            ++seen;
            EXPECT_EQ(level, node->m_Level);
            EXPECT_EQ(p, node->m_Position);
            if (level > 0) {
                CRukTimerHeapNode* parent = heap.GetAt(level - 1, p / 2);
                ASSERT_NE(nullptr, parent);
                EXPECT_LE(parent->m_Key, node->m_Key);
            }
        }
    }
    EXPECT_EQ(heap.GetCount(), seen);
}

TEST(FrameworkTimerHeap, SlotsFillLevelByLevel)
{
    CRukTimerHeap heap;
    EXPECT_EQ(nullptr, heap.GetRoot());
    EXPECT_FALSE(heap.PopMin());
    const struct {
        int entries;
        int level;
        int64_t position;
    } cursor[] = {{1, 1, 0}, {2, 1, 1}, {3, 2, 0}, {4, 2, 1}, {7, 3, 0}, {8, 3, 1}, {15, 4, 0}};
    int inserted = 0;
    for (const auto& c : cursor) {
        while (inserted < c.entries) {
            ++inserted;
            heap.Insert(inserted * 10, Fake(inserted));
        }
        EXPECT_EQ(c.level, heap.GetCursorLevel()) << c.entries;
        EXPECT_EQ(c.position, heap.GetCursorPosition()) << c.entries;
    }
    // Increasing keys never move: the 2nd entry sits at (1, 0), the 4th at (2, 0).
    EXPECT_EQ(20, heap.GetAt(1, 0)->m_Key);
    EXPECT_EQ(40, heap.GetAt(2, 0)->m_Key);
    EXPECT_EQ(Fake(4), heap.GetAt(2, 0)->m_pTimer);
    ExpectHeapShape(heap);
}

TEST(FrameworkTimerHeap, SmallerKeySiftsUp)
{
    CRukTimerHeap heap;
    CRukTimerHeapNode* a = heap.Insert(50, Fake(1));
    CRukTimerHeapNode* b = heap.Insert(40, Fake(2));
    CRukTimerHeapNode* c = heap.Insert(10, Fake(3));
    EXPECT_EQ(c, heap.GetRoot());
    EXPECT_EQ(0, c->m_Level);
    // 40 first displaced 50 from the root; 10 then displaced 40 from the root to (1, 1).
    EXPECT_EQ(1, a->m_Level);
    EXPECT_EQ(0, a->m_Position);
    EXPECT_EQ(1, b->m_Level);
    EXPECT_EQ(1, b->m_Position);
    ExpectHeapShape(heap);
}

TEST(FrameworkTimerHeap, EqualKeysKeepInsertionOrderOnTheWayUp)
{
    CRukTimerHeap heap;
    CRukTimerHeapNode* first = heap.Insert(7, Fake(1));
    CRukTimerHeapNode* second = heap.Insert(7, Fake(2));
    CRukTimerHeapNode* third = heap.Insert(7, Fake(3));
    EXPECT_EQ(first, heap.GetRoot());
    EXPECT_EQ(second, heap.GetAt(1, 0));
    EXPECT_EQ(third, heap.GetAt(1, 1));
    // Popping equal keys: after the root goes, the last entry is sifted down and on equal child
    // keys the right child moves up.
    ASSERT_TRUE(heap.PopMin());
    EXPECT_EQ(Fake(3), heap.GetRoot()->m_pTimer);
    ASSERT_TRUE(heap.PopMin());
    EXPECT_EQ(Fake(2), heap.GetRoot()->m_pTimer);
    ASSERT_TRUE(heap.PopMin());
    EXPECT_EQ(nullptr, heap.GetRoot());
    EXPECT_EQ(0, heap.GetCursorLevel());
    EXPECT_EQ(0, heap.GetCursorPosition());
}

TEST(FrameworkTimerHeap, RemoveNodeCases)
{
    CRukTimerHeap heap;
    EXPECT_FALSE(heap.RemoveNode(nullptr));

    // Root of a two-entry heap: the other entry moves to (0, 0).
    CRukTimerHeapNode* root = heap.Insert(1, Fake(1));
    CRukTimerHeapNode* other = heap.Insert(2, Fake(2));
    EXPECT_TRUE(heap.RemoveNode(root));
    EXPECT_EQ(other, heap.GetRoot());
    EXPECT_EQ(0, other->m_Level);
    EXPECT_EQ(0, other->m_Position);
    EXPECT_EQ(1, heap.GetCount());

    // The last entry goes without disturbing the others.
    CRukTimerHeapNode* b = heap.Insert(3, Fake(3));
    CRukTimerHeapNode* c = heap.Insert(4, Fake(4));
    EXPECT_TRUE(heap.RemoveNode(c));
    EXPECT_EQ(other, heap.GetAt(0, 0));
    EXPECT_EQ(b, heap.GetAt(1, 0));
    EXPECT_EQ(nullptr, heap.GetAt(1, 1));
    EXPECT_EQ(2, heap.GetCount());

    // A node of another heap, or one whose slot fields name no occupied slot, is refused.
    CRukTimerHeap another;
    CRukTimerHeapNode* foreign = another.Insert(5, Fake(5));
    EXPECT_FALSE(heap.RemoveNode(foreign));
    CRukTimerHeapNode fake = {0, 5, 0, Fake(9)};
    EXPECT_FALSE(heap.RemoveNode(&fake));
    fake.m_Level = -1;
    EXPECT_FALSE(heap.RemoveNode(&fake));
    fake.m_Level = 1;
    fake.m_Position = 2;
    EXPECT_FALSE(heap.RemoveNode(&fake));
    EXPECT_EQ(2, heap.GetCount());
    ExpectHeapShape(heap);
}

TEST(FrameworkTimerHeap, RemovalFromTheMiddleRestoresOrderBothWays)
{
    // The last entry moved into a vacated slot may need to go up (it is smaller than the new
    // parent) or down (it is larger than a child).
    CRukTimerHeap heap;
    std::vector<CRukTimerHeapNode*> nodes;
    const int64_t keys[] = {1, 100, 2, 101, 102, 3, 4, 103, 104, 105, 106, 5};
    for (int64_t k : keys)
        nodes.push_back(heap.Insert(k, Fake(k)));
    ExpectHeapShape(heap);
    // (2,0) holds 101 below 100; the last entry (key 5) moves in and must rise above 100.
    CRukTimerHeapNode* vacated = heap.GetAt(2, 0);
    ASSERT_EQ(101, vacated->m_Key);
    EXPECT_TRUE(heap.RemoveNode(vacated));
    ExpectHeapShape(heap);
    EXPECT_EQ(5, heap.GetAt(1, 0)->m_Key);
    EXPECT_EQ(100, heap.GetAt(2, 0)->m_Key);
    // Remove the root: the last entry must go down.
    EXPECT_TRUE(heap.RemoveNode(heap.GetRoot()));
    ExpectHeapShape(heap);
    EXPECT_EQ(2, heap.GetRoot()->m_Key);
}

TEST(FrameworkTimerHeap, RandomOperationsKeepTheHeapSorted)
{
    std::mt19937 random(12345);
    CRukTimerHeap heap;
    std::vector<CRukTimerHeapNode*> live;
    for (int round = 0; round < 2000; ++round) {
        int op = (int)(random() % 3);
        if (op < 2 || live.empty()) {
            live.push_back(heap.Insert((int64_t)(random() % 50), Fake(round + 1)));
        } else {
            size_t i = random() % live.size();
            ASSERT_TRUE(heap.RemoveNode(live[i]));
            live.erase(live.begin() + (long)i);
        }
        if (round % 97 == 0)
            ExpectHeapShape(heap);
    }
    ExpectHeapShape(heap);
    ASSERT_EQ((int64_t)live.size(), heap.GetCount());
    int64_t previous = -1;
    while (CRukTimerHeapNode* root = heap.GetRoot()) {
        EXPECT_LE(previous, root->m_Key);
        previous = root->m_Key;
        ASSERT_TRUE(heap.PopMin());
    }
    EXPECT_EQ(0, heap.GetCount());
}

TEST(FrameworkTimerHeap, DestructionGivesBackNodesOfManyLevels)
{
    // Run under the address sanitizer, a lost node or a double release shows here.
    for (int n : {0, 1, 5, 64, 1000}) {
        CRukTimerHeap heap;
        for (int i = 0; i < n; ++i)
            heap.Insert(n - i, Fake(i + 1));
        EXPECT_EQ(n, heap.GetCount());
    }
}

}  // namespace
