// CRukWin32Lock: a recursive lock that counts its holders and its references and is released
// with the caller's source file and line (UnLockF). Any thread may lock it; the counts change only
// while it is held.
//
// The lock is taken and given back in user space: an atomic owner word says which thread holds
// it, and only a thread that finds it held by another sleeps, on the lock's kernel event, until a
// release wakes it. An uncontended hold therefore costs no system call (on Windows every mutex
// wait and release is one), and the socket thread takes the socket and library locks several
// times in every pass.
//
// A library thread (CRukThread) that ends while it holds the lock gives it up as it ends (each
// thread keeps the list of the locks it holds); the next Lock takes it over with the depth reset
// to 0, as the wait on an abandoned mutex does. Other threads (the process's first thread, a
// thread the system starts) and a thread killed from outside leave it held.
//
// References: 1 for the object itself plus one per hold outstanding; a release that brings them
// to 0 closes the event and deletes the object, so only heap objects may be left to do that.
// An embedded lock (references 1, every hold released) never reaches 0.
#pragma once

#include "platform/plat.h"

#include <atomic>
#include <cstdint>

// Receiver of the lock's error reports (a NUL-terminated text); null at start. Set it before
// threads start; nothing in the program sets it.
extern void (*g_RukLockDiagnosticSink)(const char* text);

class CRukWin32Lock {
public:
    // References 1, both counts 0, free; its wake event (auto-reset) created not signalled.
    CRukWin32Lock();
    // Closes the wake event if it is still open; a lock the calling thread still holds leaves the
    // thread's list of held locks.
    ~CRukWin32Lock();
    CRukWin32Lock(const CRukWin32Lock&) = delete;
    CRukWin32Lock& operator=(const CRukWin32Lock&) = delete;

    // Waits without time limit. On success, or when the lock was abandoned by a thread that
    // ended holding it (the depth is then first reset to 0), references, depth and lock count go
    // up by 1 and 0 is returned. When the wait on the wake event fails, nothing changes and its
    // result is returned.
    DWORD Lock();

    // Releases one hold; `file` and `line` name the caller (or "unknown" and -1). Reports to the
    // diagnostic sink when the lock count is already 0 or less. Returns the holder's remaining
    // depth; -1 when the caller does not hold the lock (counts unchanged) or when the release
    // dropped the last reference (the object is then deleted).
    int32_t UnLockF(const char* file, int32_t line);

    // A long-lived user keeps the object alive (AddReference) until it is done with it
    // (DropReference). Both are called while holding the lock.
    void AddReference() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void DropReference() { m_References.fetch_sub(1, std::memory_order_relaxed); }

    // Closes the wake event; for an owner that embeds the lock and ends with it.
    void Close();

    // Makes a process-wide lock and publishes it in `slot` unless another thread did so first;
    // returns the published lock, which rests at references 2 and is never freed by ordinary
    // use. Null only when no wake event can be created.
    static CRukWin32Lock* GetOrCreate(std::atomic<CRukWin32Lock*>& slot);

    // Observers (exact while the caller holds the lock, or when no other thread uses it).
    int32_t LockCount() const { return m_LockCount.load(std::memory_order_relaxed); }
    int32_t Depth() const { return m_Depth.load(std::memory_order_relaxed); }
    int32_t References() const { return m_References.load(std::memory_order_relaxed); }
    // The kernel event that threads finding the lock held sleep on; null after Close.
    HANDLE WakeEvent() const { return m_hWakeEvent; }

    // Composes the error report of UnLockF into `buffer` (256 bytes).
    static void FormatUnlockReport(char* buffer, const char* file, int32_t line, int32_t lockCount);

    // Gives up every lock the calling thread still holds (see the top); the thread is ending.
    static void AbandonHeldLocks();
    // Gives up the lock if `owner` holds it; called on the owner's thread by AbandonHeldLocks.
    void Abandon(DWORD owner);

private:
    // Takes the free lock for `me`, sleeping on the wake event while another thread holds it.
    // 0 once taken; the failed wait's result otherwise.
    DWORD WaitForRelease(DWORD me);
    // Frees the lock after its owner's last hold and wakes a sleeper if there is one.
    void Release();

    // Auto-reset event, created not signalled: a release sets it when a thread sleeps in Lock.
    // Null after Close.
    HANDLE m_hWakeEvent;
    // Thread id of the holder, 0 when free. Taken by compare-and-swap, given back by the holder.
    std::atomic<DWORD> m_OwnerThread;
    // Threads in Lock that found the lock held and sleep (or are about to) on the wake event.
    // Any thread.
    std::atomic<int32_t> m_Sleepers;
    // Holds taken minus holds released over the object's life. Changed by the holder.
    std::atomic<int32_t> m_LockCount;
    // Holds of the current owner. Changed by the holder.
    std::atomic<int32_t> m_Depth;
    // The object's own reference plus holds outstanding. Changed by the holder.
    std::atomic<int32_t> m_References;
    // Set by a thread that ended holding the lock; the next owner resets the depth and clears it.
    // Written before the owner word is freed, read after it is taken.
    std::atomic<bool> m_Abandoned;
    // The next lock in the holder's list of the locks it holds. The holder's thread only.
    CRukWin32Lock* m_pNextHeld;
    // The thread's list of held locks links the locks through m_pNextHeld.
    friend struct CRukHeldLocks;
};

// Holds a CRukWin32Lock for a scope and releases it with the source place given at entry.
class CRukWin32LockHold {
public:
    CRukWin32LockHold(CRukWin32Lock* lock, const char* file, int32_t line) : m_pLock(lock), m_File(file), m_Line(line)
    {
        m_pLock->Lock();
    }
    ~CRukWin32LockHold() { m_pLock->UnLockF(m_File, m_Line); }
    CRukWin32LockHold(const CRukWin32LockHold&) = delete;
    CRukWin32LockHold& operator=(const CRukWin32LockHold&) = delete;

private:
    // The lock held by this scope; outlives it.
    CRukWin32Lock* m_pLock;
    // The releasing caller's source file and line.
    const char* m_File;
    int32_t m_Line;
};

// The process-wide socket lock (thread command and child lists, busy holds, limiter queries,
// the shaper tick); created before the entry point runs, or by the first caller. Any thread.
CRukWin32Lock* GetSocketLock();
