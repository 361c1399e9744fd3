#include "threads/CRukCountedMutex.h"

#include <new>

CRukCountedMutex* CRukCountedMutex::Create()
{
    HANDLE mutex = plat::CreateMutexW(nullptr, FALSE, nullptr);
    if (mutex == nullptr)
        return nullptr;
    CRukCountedMutex* m = new (std::nothrow) CRukCountedMutex(mutex);
    if (m == nullptr)
        plat::CloseHandle(mutex);
    return m;
}

CRukCountedMutex* CRukCountedMutex::GetOrCreate(std::atomic<CRukCountedMutex*>& slot)
{
    CRukCountedMutex* current = slot.load(std::memory_order_acquire);
    if (current)
        return current;
    CRukCountedMutex* made = Create();
    if (made == nullptr)
        return slot.load(std::memory_order_acquire);
    // The slot's reference; taken before publication so that no other thread can see count 1.
    made->Retain();
    if (slot.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
        return made;
    // Another thread published first: ours was never seen by anybody.
    delete made;
    return current;
}

CRukCountedMutex::~CRukCountedMutex()
{
    if (m_hMutex)
        plat::CloseHandle(m_hMutex);
}

void CRukCountedMutex::Lock()
{
    DWORD r = plat::WaitForSingleObject(m_hMutex, INFINITE);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0)
        m_Count.fetch_add(1, std::memory_order_relaxed);
}

void CRukCountedMutex::Retain()
{
    DWORD r = plat::WaitForSingleObject(m_hMutex, INFINITE);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) {
        m_Count.fetch_add(1, std::memory_order_relaxed);
        plat::ReleaseMutex(m_hMutex);
    }
}

void CRukCountedMutex::Release()
{
    DWORD r = plat::WaitForSingleObject(m_hMutex, INFINITE);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED_0)
        return;
    // The hold just taken is not counted, so the Unlock below drops the lasting reference.
    Unlock();
}

void CRukCountedMutex::Unlock()
{
    int32_t left = m_Count.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (!plat::ReleaseMutex(m_hMutex)) {
        m_Count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (left == 0)
        delete this;
}
