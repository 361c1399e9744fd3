#include "threads/CRukWin32Lock.h"

#include <cstdio>
#include <cstring>
#include <new>

void (*g_RukLockDiagnosticSink)(const char* text) = nullptr;

namespace {

const char kReportPrefix[] = "CRukWin32Lock::UnLockF(";
// The prefix and the file name together stay below this many characters.
const int kReportNameLimit = 176;

// The process-wide socket lock; published once, never freed.
std::atomic<CRukWin32Lock*> g_SocketLock{nullptr};

// Makes the socket lock before the entry point runs, so that the first threads find it.
CRukWin32Lock* const g_SocketLockAtStart = GetSocketLock();

}  // namespace

CRukWin32Lock::CRukWin32Lock()
    : m_hMutex(plat::CreateMutexW(nullptr, FALSE, nullptr)),
      m_LockCount(0),
      m_Depth(0),
      m_References(1),
      m_OwnerThread(0)
{
}

CRukWin32Lock::~CRukWin32Lock()
{
    Close();
}

void CRukWin32Lock::Close()
{
    if (m_hMutex) {
        plat::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
}

DWORD CRukWin32Lock::Lock()
{
    DWORD r = plat::WaitForSingleObject(m_hMutex, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0)
        return r;
    // A dead owner's holds are gone with it; its references and lock count are not given back.
    if (r == WAIT_ABANDONED_0)
        m_Depth.store(0, std::memory_order_relaxed);
    m_OwnerThread.store(plat::GetCurrentThreadId(), std::memory_order_relaxed);
    m_References.fetch_add(1, std::memory_order_relaxed);
    m_Depth.fetch_add(1, std::memory_order_relaxed);
    m_LockCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void CRukWin32Lock::FormatUnlockReport(char* buffer, const char* file, int32_t line, int32_t lockCount)
{
    if (file == nullptr)
        file = "null";
    int room = kReportNameLimit - 1 - static_cast<int>(sizeof kReportPrefix - 1);
    if (room < 0)
        room = 0;
    std::snprintf(buffer, 256, "%s%.*s, %d) error : xx = %d (lock count less then 0)", kReportPrefix, room, file,
                  static_cast<int>(line), static_cast<int>(lockCount));
}

int32_t CRukWin32Lock::UnLockF(const char* file, int32_t line)
{
    int32_t lockCount = m_LockCount.load(std::memory_order_relaxed);
    if (lockCount <= 0 && g_RukLockDiagnosticSink) {
        char report[256];
        FormatUnlockReport(report, file, line, lockCount);
        g_RukLockDiagnosticSink(report);
    }

    if (m_OwnerThread.load(std::memory_order_relaxed) != plat::GetCurrentThreadId()) {
        // Not the holder: the release fails and the holder's counts stay as they are (the same
        // outcome as decrementing and restoring them, without racing the holder).
        if (!plat::ReleaseMutex(m_hMutex))
            return -1;
        // The mutex was taken by a direct wait on its handle, outside Lock: nothing was counted.
        return m_Depth.load(std::memory_order_relaxed);
    }

    m_LockCount.fetch_sub(1, std::memory_order_relaxed);
    int32_t depth = m_Depth.fetch_sub(1, std::memory_order_relaxed) - 1;
    int32_t refs = m_References.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (depth <= 0)
        m_OwnerThread.store(0, std::memory_order_relaxed);
    if (!plat::ReleaseMutex(m_hMutex)) {
        m_OwnerThread.store(plat::GetCurrentThreadId(), std::memory_order_relaxed);
        m_LockCount.fetch_add(1, std::memory_order_relaxed);
        m_Depth.fetch_add(1, std::memory_order_relaxed);
        m_References.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    if (refs == 0) {
        Close();
        delete this;
        return -1;
    }
    return depth;
}

CRukWin32Lock* CRukWin32Lock::GetOrCreate(std::atomic<CRukWin32Lock*>& slot)
{
    CRukWin32Lock* current = slot.load(std::memory_order_acquire);
    if (current)
        return current;
    CRukWin32Lock* made = new (std::nothrow) CRukWin32Lock();
    if (made == nullptr)
        return slot.load(std::memory_order_acquire);
    if (made->m_hMutex == nullptr) {
        delete made;
        return slot.load(std::memory_order_acquire);
    }
    if (!slot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        delete made;  // another thread published first; ours was never seen
        return current;
    }
    // The process-wide pointer's reference: lock, keep one more reference, release.
    made->Lock();
    made->m_References.fetch_add(1, std::memory_order_relaxed);
    made->UnLockF("unknown", -1);
    return made;
}

CRukWin32Lock* GetSocketLock()
{
    CRukWin32Lock* lock = g_SocketLock.load(std::memory_order_acquire);
    return lock ? lock : CRukWin32Lock::GetOrCreate(g_SocketLock);
}
