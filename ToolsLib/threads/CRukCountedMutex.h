// CRukCountedMutex: the smallest lock of the library, an operating-system mutex and one count.
// The count is the object's own reference plus one per hold outstanding; the object deletes
// itself when Unlock brings it to 0. Recursive: the holder may lock again, and every Lock needs
// its own Unlock. Any thread may lock; the count changes only while the mutex is held.
//
// Each guarded resource (a node type's pool, the string bodies, the formatter buffers, the error
// handles, the clock) has one process-wide instance, created on first use:
//     CRukCountedMutex* m = CRukGlobalCountedMutex<MyNodeType>();
// or, with a slot of one's own, CRukCountedMutex::GetOrCreate(slot).
#pragma once

#include "platform/plat.h"

#include <atomic>
#include <cstdint>

class CRukCountedMutex {
public:
    // Makes a mutex with count 1 (the creator's reference); null when no mutex can be created.
    static CRukCountedMutex* Create();

    // Returns the instance published in `slot`, creating and publishing it first when the slot
    // is empty. A new instance is locked once and released so that it rests at count 2 (its own
    // reference and the slot's). Safe when several threads race for the first use; null only
    // when no mutex can be created.
    static CRukCountedMutex* GetOrCreate(std::atomic<CRukCountedMutex*>& slot);

    CRukCountedMutex(const CRukCountedMutex&) = delete;
    CRukCountedMutex& operator=(const CRukCountedMutex&) = delete;

    // Waits without time limit; when the wait succeeds (or finds the mutex abandoned by a thread
    // that died holding it) the count goes up by 1. Any thread.
    void Lock();
    // Drops one hold: the count goes down by 1 and the mutex is released (a failed release, by a
    // thread that does not hold it, restores the count). When the count reaches 0 the mutex is
    // closed and the object deleted. Called by the holder.
    void Unlock();
    // Takes one more lasting reference: locks, keeps the count raised, and releases the mutex.
    void Retain();
    // Gives up one lasting reference (the creator's, or one taken by Retain): the object is
    // deleted when that was the last. The caller must not use the object afterwards.
    void Release();

    // The current count; exact only while the caller holds the mutex.
    int32_t Count() const { return m_Count.load(std::memory_order_relaxed); }

private:
    CRukCountedMutex(HANDLE mutex) : m_hMutex(mutex), m_Count(1) {}
    ~CRukCountedMutex();

    // The unnamed mutex, created not owned; closed when the count reaches 0.
    HANDLE m_hMutex;
    // Own reference plus holds outstanding. Changed by the holder of the mutex only; atomic so
    // that an observer may read it without the mutex.
    std::atomic<int32_t> m_Count;
};

// Holds a CRukCountedMutex for the lifetime of a scope; a null mutex is ignored.
class CRukCountedMutexHold {
public:
    explicit CRukCountedMutexHold(CRukCountedMutex* mutex) : m_pMutex(mutex)
    {
        if (m_pMutex)
            m_pMutex->Lock();
    }
    ~CRukCountedMutexHold()
    {
        if (m_pMutex)
            m_pMutex->Unlock();
    }
    CRukCountedMutexHold(const CRukCountedMutexHold&) = delete;
    CRukCountedMutexHold& operator=(const CRukCountedMutexHold&) = delete;

private:
    // The mutex held by this scope; owned by its process-wide slot.
    CRukCountedMutex* m_pMutex;
};

// The process-wide counted mutex of the resource named by Tag (a node type, a body type, or a
// tag struct of the resource's own), created on first use by any thread.
template <class Tag>
CRukCountedMutex* CRukGlobalCountedMutex()
{
    // Zero-initialised before any code runs, so it is usable from static initialisers too.
    static std::atomic<CRukCountedMutex*> s_Slot{nullptr};
    CRukCountedMutex* m = s_Slot.load(std::memory_order_acquire);
    return m ? m : CRukCountedMutex::GetOrCreate(s_Slot);
}
