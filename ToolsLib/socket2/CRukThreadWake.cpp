#include "socket2/CRukThreadWake.h"

#include "threads/CRukWin32Lock.h"

#include "platform/plat.h"

namespace {
const char kFile[] = "ToolsLib/socket2/CRukThreadWake.cpp";
}  // namespace

void CRukThreadWake::Wake()
{
    // Setting the event would cost the thread two system calls (the set, and the reset after
    // the wait it ends) for a wait that it is not in.
    if (m_RunningThreadId.load(std::memory_order_relaxed) == plat::GetCurrentThreadId()) {
        m_SelfWake = true;
        return;
    }
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    if (m_hWakeEvent)
        plat::SetEvent(m_hWakeEvent);
}

bool CRukThreadWake::TakeSelfWake()
{
    const bool woken = m_SelfWake;
    m_SelfWake = false;
    return woken;
}
