// CRukTimerHeap: the min-heap of due times of one socket registry's running timers.
// The heap is a complete binary tree stored level by level: level L is an array of 2^L node
// pointers, allocated the first time an entry is placed in it and kept until the heap goes. The
// root is (0, 0); the children of (L, p) are (L + 1, 2p) and (L + 1, 2p + 1). Every node knows its
// own slot, so a timer can leave the heap from the middle in O(log n).
// Thread rule: every operation, construction aside, is called with the library lock held.
#pragma once

#include <cstdint>

class CRukSocketTimer;

// One heap entry: the due time of one timer and the slot the entry occupies.
struct CRukTimerHeapNode {
    // Due time in library microseconds; the heap orders by it.
    int64_t m_Key;
    // Level of the slot the node occupies.
    int32_t m_Level;
    // Position of the slot inside its level.
    int64_t m_Position;
    // The timer this entry schedules.
    CRukSocketTimer* m_pTimer;
};

class CRukTimerHeap {
public:
    // Number of level arrays; level L holds 2^L slots.
    static const int kLevels = 64;

    CRukTimerHeap();
    // Gives every remaining node back to the pool, deepest level and last slot first, and frees
    // the level arrays.
    ~CRukTimerHeap();

    CRukTimerHeap(const CRukTimerHeap&) = delete;
    CRukTimerHeap& operator=(const CRukTimerHeap&) = delete;

    // Adds an entry with the given due time and returns its node. Throws the plain text
    // "new [] error" when a level array cannot be allocated.
    CRukTimerHeapNode* Insert(int64_t key, CRukSocketTimer* timer);
    // Takes a node out from wherever it stands; false when the node does not name an occupied
    // slot of this heap.
    bool RemoveNode(CRukTimerHeapNode* node);
    // Drops the root; false when the heap is empty. Callers read the root first.
    bool PopMin();

    // The root node, or null when the heap is empty.
    CRukTimerHeapNode* GetRoot() const;
    // The node at a slot, or null when the slot is empty or out of range.
    CRukTimerHeapNode* GetAt(int level, int64_t position) const;
    // Entries in the heap.
    int64_t GetCount() const { return m_Count; }
    // The slot the next entry will take.
    int GetCursorLevel() const { return m_CurLevel; }
    int64_t GetCursorPosition() const { return m_CurPosition; }

private:
    // Whether slot (level, position) comes before the cursor, i.e. holds an entry.
    bool IsOccupied(int level, int64_t position) const;
    // Puts a node into the slot its fields name.
    void Place(CRukTimerHeapNode* node);
    // Exchanges two nodes' slots and slot fields.
    void Exchange(CRukTimerHeapNode* a, CRukTimerHeapNode* b);
    // Moves a node towards the root while its parent's key is greater.
    void SiftUp(CRukTimerHeapNode* node);
    // Moves a node towards the leaves while a child's key is smaller.
    void SiftDown(CRukTimerHeapNode* node);
    // Moves the cursor back by one slot, so that it names the last entry.
    void CursorBack();

    // Entries in the heap.
    int64_t m_Count;
    // Level arrays; null until the first entry is placed in the level.
    CRukTimerHeapNode** m_Levels[kLevels];
    // Level of the slot the next entry will take.
    int32_t m_CurLevel;
    // Position of the slot the next entry will take.
    int64_t m_CurPosition;
};
