/*
 * Keeps timer entries ordered by due time in a binary min-heap whose cursor marks the first free
 * slot. Insert fills that slot and sifts the entry up; RemoveNode and PopMin step the cursor back,
 * swap the leaving node into the last slot, and sift the entry that took its place. The arrays and
 * the slot fields inside each node must agree at all times, because removal finds a node through
 * its own fields. Nodes come from one pool shared by every heap in the process, so two heaps must
 * not be changed at the same time without the common lock.
 */
#include "socket2/CRukTimerHeap.h"

#include "containers/CRukNodePool.h"

#include <new>

namespace {

typedef CRukNodePool<CRukTimerHeapNode> CHeapNodePool;

// The process-wide pool of heap nodes of every registry; made on the first allocation and gone
// when its last node comes back. Its users hold the library lock.
CHeapNodePool* g_pHeapNodePool = nullptr;

CRukTimerHeapNode* AllocTimerHeapNode()
{
    void* storage = CHeapNodePool::AllocGlobalNode(g_pHeapNodePool);
    if (!storage)
        throw std::bad_alloc();
    // The empty parentheses zero every field of this plain struct, whatever the pool storage held
    // before.
    return new (storage) CRukTimerHeapNode();
}

void FreeTimerHeapNode(CRukTimerHeapNode* node)
{
    CHeapNodePool::FreeNode(g_pHeapNodePool, node);
}

// Number of slots in a level.
inline int64_t LevelSize(int level)
{
    return int64_t(1) << level;
}

}  // namespace

CRukTimerHeap::CRukTimerHeap() : m_Count(0), m_CurLevel(0), m_CurPosition(0)
{
    for (int i = 0; i < kLevels; ++i)
        m_Levels[i] = nullptr;
}

CRukTimerHeap::~CRukTimerHeap()
{
    // Only nodes and arrays are released; the timers the nodes point to are not touched.
    for (int level = kLevels - 1; level >= 0; --level) {
        CRukTimerHeapNode** slots = m_Levels[level];
        if (!slots)
            continue;
        for (int64_t p = LevelSize(level) - 1; p >= 0; --p) {
            if (slots[p]) {
                FreeTimerHeapNode(slots[p]);
                slots[p] = nullptr;
            }
        }
        delete[] slots;
        m_Levels[level] = nullptr;
    }
    m_Count = 0;
}

bool CRukTimerHeap::IsOccupied(int level, int64_t position) const
{
    if (level < 0 || level >= kLevels || position < 0 || position >= LevelSize(level))
        return false;
    // With four entries the cursor is (2, 1): levels 0 and 1 are full and (2, 0) is the only
    // occupied slot of level 2.
    return level < m_CurLevel || (level == m_CurLevel && position < m_CurPosition);
}

CRukTimerHeapNode* CRukTimerHeap::GetAt(int level, int64_t position) const
{
    if (level < 0 || level >= kLevels || position < 0 || position >= LevelSize(level))
        return nullptr;
    if (!m_Levels[level])
        return nullptr;
    return m_Levels[level][position];
}

CRukTimerHeapNode* CRukTimerHeap::GetRoot() const
{
    return m_Count > 0 ? m_Levels[0][0] : nullptr;
}

void CRukTimerHeap::Place(CRukTimerHeapNode* node)
{
    m_Levels[node->m_Level][node->m_Position] = node;
}

void CRukTimerHeap::Exchange(CRukTimerHeapNode* a, CRukTimerHeapNode* b)
{
    int32_t level = a->m_Level;
    int64_t position = a->m_Position;
    a->m_Level = b->m_Level;
    a->m_Position = b->m_Position;
    b->m_Level = level;
    b->m_Position = position;
    Place(a);
    Place(b);
}

void CRukTimerHeap::SiftUp(CRukTimerHeapNode* node)
{
    while (node->m_Level > 0) {
        // Halving the position undoes the child rule: (2, 3) has its parent at (1, 1).
        CRukTimerHeapNode* parent = m_Levels[node->m_Level - 1][node->m_Position / 2];
        // An equal key stays below the earlier entry.
        if (parent->m_Key <= node->m_Key)
            return;
        Exchange(node, parent);
    }
}

void CRukTimerHeap::SiftDown(CRukTimerHeapNode* node)
{
    for (;;) {
        int childLevel = node->m_Level + 1;
        int64_t leftPos = node->m_Position * 2;
        // Slots fill from left to right, so without a left child there is no right one either.
        if (!IsOccupied(childLevel, leftPos))
            return;
        CRukTimerHeapNode* left = m_Levels[childLevel][leftPos];
        if (IsOccupied(childLevel, leftPos + 1)) {
            CRukTimerHeapNode* right = m_Levels[childLevel][leftPos + 1];
            // Otherwise the smaller child must move up, since the larger one would then stand
            // above a smaller sibling.
            if (node->m_Key <= left->m_Key && node->m_Key <= right->m_Key)
                return;
            // On equal child keys the right child moves up.
            Exchange(node, left->m_Key < right->m_Key ? left : right);
        } else {
            if (node->m_Key <= left->m_Key)
                return;
            Exchange(node, left);
        }
    }
}

void CRukTimerHeap::CursorBack()
{
    // The heap must not be empty, or the level would become -1; both callers check first. From (2,
    // 0) the cursor goes to (1, 1).
    if (--m_CurPosition < 0) {
        --m_CurLevel;
        m_CurPosition = LevelSize(m_CurLevel) - 1;
    }
}

CRukTimerHeapNode* CRukTimerHeap::Insert(int64_t key, CRukSocketTimer* timer)
{
    if (m_CurLevel >= kLevels)
        throw "new [] error";
    if (!m_Levels[m_CurLevel]) {
        int64_t size = LevelSize(m_CurLevel);
        CRukTimerHeapNode** slots = new (std::nothrow) CRukTimerHeapNode*[size];
        if (!slots)
            throw "new [] error";
        for (int64_t i = 0; i < size; ++i)
            slots[i] = nullptr;
        m_Levels[m_CurLevel] = slots;
    }
    // If this throws, the count and cursor have not moved, so the heap is unchanged except perhaps
    // for an empty level array that a later insert uses.
    CRukTimerHeapNode* node = AllocTimerHeapNode();
    node->m_Key = key;
    node->m_Level = m_CurLevel;
    node->m_Position = m_CurPosition;
    node->m_pTimer = timer;
    Place(node);
    SiftUp(node);
    ++m_Count;
    // The third entry fills (1, 1), so the cursor wraps to (2, 0).
    if (++m_CurPosition >= LevelSize(m_CurLevel)) {
        m_CurPosition = 0;
        ++m_CurLevel;
    }
    return node;
}

bool CRukTimerHeap::RemoveNode(CRukTimerHeapNode* node)
{
    if (!node || !IsOccupied(node->m_Level, node->m_Position))
        return false;
    // A node of another heap, or a stale one, does not stand in its own slot here.
    if (m_Levels[node->m_Level][node->m_Position] != node)
        return false;
    CursorBack();
    CRukTimerHeapNode* last = m_Levels[m_CurLevel][m_CurPosition];
    CRukTimerHeapNode* moved = nullptr;
    if (last != node) {
        Exchange(node, last);
        moved = last;
    }
    // After the exchange the node's fields name the last slot, so this clears that one and not the
    // slot just refilled.
    m_Levels[node->m_Level][node->m_Position] = nullptr;
    FreeTimerHeapNode(node);
    --m_Count;
    if (moved) {
        // The moved entry may come from another branch and be smaller than its new parent: in 1 /
        // 10, 2 / 11, 12, 3, 4, removing 11 puts 4 under 10, and it must rise. At most one of the
        // two sifts moves it.
        SiftUp(moved);
        SiftDown(moved);
    }
    return true;
}

bool CRukTimerHeap::PopMin()
{
    if (m_CurLevel == 0 && m_CurPosition == 0)
        return false;
    CursorBack();
    CRukTimerHeapNode* root = m_Levels[0][0];
    CRukTimerHeapNode* last = m_Levels[m_CurLevel][m_CurPosition];
    if (last != root)
        Exchange(root, last);
    m_Levels[root->m_Level][root->m_Position] = nullptr;
    FreeTimerHeapNode(root);
    --m_Count;
    // The new root has no parent, so sifting down is enough; an emptied heap has a null root slot
    // and must be skipped.
    if (m_Count > 0)
        SiftDown(m_Levels[0][0]);
    return true;
}
