// CRukNodePool<TNode>: a block allocator for the nodes of one node type. Nodes come from up to 64
// blocks (block i holds 2^(i mod 32) nodes, so a pool of n nodes costs about log2(n)
// allocations) and are reused through a free list. The pool counts its references (nodes handed
// out plus tables or other users that hold it) and destroys itself when they reach 0, clearing
// the owner's pointer that was passed in.
//
// Lock mode: negative means one thread at a time uses the pool (its owner serialises) and no lock
// is taken; zero or more means every operation holds the node type's process-wide counted mutex
// (CRukGlobalCountedMutex<TNode>). A process-wide pool lives in a slot of its user's and is made
// with lock mode 0 by AllocGlobalNode, again after it destroyed itself.
//
// The pool hands out raw storage: NewNode/DeleteNode construct and destroy a TNode in it.
#pragma once

#include "threads/CRukCountedMutex.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

template <class TNode>
class CRukNodePool {
public:
    static const int kBlockSlots = 64;

    // A new empty pool (no blocks, no references), or null when it cannot be allocated. With
    // lock mode 0 or more the node type's counted mutex is created here if it does not exist.
    static CRukNodePool* Create(int32_t lockMode)
    {
        CRukNodePool* pool = new (std::nothrow) CRukNodePool(lockMode);
        if (pool && lockMode >= 0 && TypeMutex() == nullptr) {
            delete pool;
            return nullptr;
        }
        return pool;
    }

    // Storage for one node, or null when none can be had. When the pool has no node and no
    // reference it destroys itself and `pool` becomes null.
    static void* AllocNode(CRukNodePool*& pool)
    {
        if (pool == nullptr)
            return nullptr;
        CRukCountedMutexHold hold(pool->MutexForMode());
        return AllocLocked(pool);
    }

    // Gives a node's storage back; when that drops the last reference the pool destroys itself
    // and `pool` becomes null.
    static void FreeNode(CRukNodePool*& pool, void* node)
    {
        if (pool == nullptr || node == nullptr)
            return;
        CRukCountedMutexHold hold(pool->MutexForMode());
        Slot* slot = static_cast<Slot*>(node);
        slot->m_pNextFree = pool->m_pFree;
        pool->m_pFree = slot;
        ++pool->m_FreeNodes;
        DropLocked(pool);
    }

    // A user (for example a table) starts using the pool.
    static void AddRef(CRukNodePool* pool)
    {
        CRukCountedMutexHold hold(pool->MutexForMode());
        ++pool->m_References;
    }

    // A user stops using the pool; the last reference destroys it and `pool` becomes null.
    static void Release(CRukNodePool*& pool)
    {
        if (pool == nullptr)
            return;
        CRukCountedMutexHold hold(pool->MutexForMode());
        DropLocked(pool);
    }

    // Storage for one node from the process-wide pool kept in `slot` (which only this family of
    // calls touches, under the node type's mutex). Makes the pool with lock mode 0 when the slot
    // is empty. Null when no node can be had. Give the node back with FreeNode(slot, node).
    static void* AllocGlobalNode(CRukNodePool*& slot)
    {
        CRukCountedMutexHold hold(TypeMutex());
        if (slot == nullptr)
            slot = Create(0);
        return slot ? AllocLocked(slot) : nullptr;
    }

    // Constructs a TNode in a node of `pool`; null when no node can be had.
    template <class... Args>
    static TNode* NewNode(CRukNodePool*& pool, Args&&... args)
    {
        void* storage = AllocNode(pool);
        return storage ? new (storage) TNode(std::forward<Args>(args)...) : nullptr;
    }

    // Destroys a TNode made by NewNode and gives its node back.
    static void DeleteNode(CRukNodePool*& pool, TNode* node)
    {
        if (node == nullptr)
            return;
        node->~TNode();
        FreeNode(pool, node);
    }

    // Adds blocks until the pool holds at least `nodes` nodes; false when all block slots were
    // used (or a block could not be allocated) first. Used to prefill a pool that is not yet
    // shared.
    bool Prefill(uint64_t nodes)
    {
        CRukCountedMutexHold hold(MutexForMode());
        while (m_TotalNodes < nodes) {
            if (!Grow())
                return false;
        }
        return true;
    }

    // The process-wide counted mutex of this node type.
    static CRukCountedMutex* TypeMutex() { return CRukGlobalCountedMutex<TNode>(); }

    // Observers for tests and statistics; exact while the pool's user serialises.
    int64_t References() const { return m_References; }
    uint64_t TotalNodes() const { return m_TotalNodes; }
    uint64_t FreeNodes() const { return m_FreeNodes; }
    int32_t LockMode() const { return m_LockMode; }
    // Number of block slots in use.
    int BlockCount() const
    {
        int n = 0;
        for (int i = 0; i < kBlockSlots; ++i)
            n += m_pBlocks[i] != nullptr;
        return n;
    }
    // Number of nodes in block i (whether or not it is present).
    static uint64_t BlockSize(int i) { return uint64_t(1) << (i % 32); }

    CRukNodePool(const CRukNodePool&) = delete;
    CRukNodePool& operator=(const CRukNodePool&) = delete;

private:
    // One node's storage; while free, its first pointer-sized field chains the free list.
    union Slot {
        Slot* m_pNextFree;
        alignas(TNode) unsigned char m_Storage[sizeof(TNode)];
    };

    explicit CRukNodePool(int32_t lockMode)
        : m_pFree(nullptr), m_References(0), m_TotalNodes(0), m_FreeNodes(0), m_LockMode(lockMode)
    {
        for (int i = 0; i < kBlockSlots; ++i)
            m_pBlocks[i] = nullptr;
    }

    // Deletes the blocks from the last slot to the first.
    ~CRukNodePool()
    {
        for (int i = kBlockSlots - 1; i >= 0; --i)
            delete[] m_pBlocks[i];
    }

    CRukCountedMutex* MutexForMode() const { return m_LockMode >= 0 ? TypeMutex() : nullptr; }

    // Adds the first empty block slot's block to the free list; false when every slot is used
    // or the block cannot be allocated.
    bool Grow()
    {
        for (int i = 0; i < kBlockSlots; ++i) {
            if (m_pBlocks[i] != nullptr)
                continue;
            uint64_t n = BlockSize(i);
            Slot* block = new (std::nothrow) Slot[n];
            if (block == nullptr)
                return false;
            for (uint64_t k = 0; k + 1 < n; ++k)
                block[k].m_pNextFree = &block[k + 1];
            block[n - 1].m_pNextFree = m_pFree;
            m_pFree = block;
            m_pBlocks[i] = block;
            m_TotalNodes += n;
            m_FreeNodes += n;
            return true;
        }
        return false;
    }

    static void* AllocLocked(CRukNodePool*& pool)
    {
        if (pool->m_pFree == nullptr)
            pool->Grow();
        Slot* slot = pool->m_pFree;
        if (slot == nullptr) {
            if (pool->m_References == 0) {
                delete pool;
                pool = nullptr;
            }
            return nullptr;
        }
        pool->m_pFree = slot->m_pNextFree;
        ++pool->m_References;
        --pool->m_FreeNodes;
        return slot;
    }

    static void DropLocked(CRukNodePool*& pool)
    {
        if (--pool->m_References == 0) {
            delete pool;
            pool = nullptr;
        }
    }

    // Block i holds 2^(i mod 32) nodes; null while the slot is unused. Pool's user (or lock).
    Slot* m_pBlocks[kBlockSlots];
    // First free node; free nodes are chained through their first field. Pool's user (or lock).
    Slot* m_pFree;
    // Nodes handed out plus users holding the pool; the pool dies at 0. Pool's user (or lock).
    int64_t m_References;
    // Nodes in all blocks. Pool's user (or lock).
    uint64_t m_TotalNodes;
    // Nodes on the free list. Pool's user (or lock).
    uint64_t m_FreeNodes;
    // Negative: no lock; 0 or more: the node type's counted mutex guards every operation. Set
    // once at creation.
    int32_t m_LockMode;
};
