/*
 * Builds a UDP socket that enters itself and its three timers in the given registry, and keeps one
 * process-wide pointer through which other code reaches it. The numbers given to the timers are
 * the cases OnTimer switches on.
 */
#include "sk2add/CRukWaitSk0.h"

#include "socket2/CRukFdSockets.h"
#include "threads/CRukWin32Lock.h"

#include <cstring>

namespace {

const char kFile[] = "ToolsLib/sk2add/CRukWaitSk0.cpp";

// The published instance. Socket lock.
CRukWaitSk0* g_pWaitSk0 = nullptr;

}  // namespace

CRukWaitSk0* CRukWaitSk0::GetInstance()
{
    return g_pWaitSk0;
}

void CRukWaitSk0::SetInstance(CRukWaitSk0* instance)
{
    g_pWaitSk0 = instance;
}

CRukWaitSk0::CRukWaitSk0(CRukFdSockets* registry)
    : CRukUdpSocket(registry, AF_INET, SOCK_DGRAM, IPPROTO_UDP),
      m_Timer0(nullptr, this, 0),
      m_Timer1(nullptr, this, 1),
      m_Timer3(nullptr, this, 3)
{
    memset(&m_DstAddr4, 0, sizeof(m_DstAddr4));
    memset(&m_DstAddr6, 0, sizeof(m_DstAddr6));
    registry->AddSocket(this);
    m_Timer0.Attach(registry);
    m_Timer1.Attach(registry);
    m_Timer3.Attach(registry);
}

CRukWaitSk0::~CRukWaitSk0()
{
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        // Clears the pointer only if it still refers to this object, so destroying an older
        // instance leaves a newer published one in place.
        if (g_pWaitSk0 == this)
            g_pWaitSk0 = nullptr;
    }
    m_Timer0.Detach();
    m_Timer1.Detach();
    m_Timer3.Detach();
}

void CRukWaitSk0::OnTimer(int number)
{
    switch (number) {
    case 0:
        RaiseError("close");
    case 1: {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        // Without this stop the timer, started with period 1, would keep cutting waits short.
        m_Timer1.Stop();
        break;
    }
    case 3: {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        m_Timer3.Stop();
        break;
    }
    default:
        break;
    }
}
