/*
 * Answers how many bytes a connection may pass and books those that did. AskAllowance and
 * BookBytes read an atomic flag first and take the socket lock only when it is set; GetAllowance
 * and AddBytes then work on m_Shaper and expect that lock held. The allowance only shrinks here:
 * the node refills it on its tick and lifts it on detaching.
 */
#include "socket2/CRukTcpLLShaper.h"

#include "platform/plat.h"
#include "socket2/CRukTcpShaper.h"
#include "threads/CRukWin32Lock.h"

namespace {
const char kFile[] = "ToolsLib/socket2/CRukTcpLLShaper.cpp";
}

CRukTcpLLShaper::CRukTcpLLShaper(CRukTcpSocket* owner)
    : m_Shaper(nullptr),
      m_Attached(false),
      m_pOwner(owner),
      m_hEvent(plat::CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_MaxSpeedLimit(-1),
      m_BytesThisTick(0),
      m_BytesThisSecond(0),
      m_BytesLastSecond(0),
      m_Weight(1.0),
      m_Allowance(2147483647),
      m_LastGrant(2147483647),
      m_BurstLimit(2147483647),
      m_Max(2147483647.0),
      m_Available(0.0),
      m_Reserved(0.0),
      m_Carry(0.0),
      m_bFullFilled(0),
      m_bFinished(0),
      m_bLimited(0)
{
}

CRukTcpLLShaper::~CRukTcpLLShaper()
{
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        if (m_Shaper != nullptr)
            m_Shaper->DetachConnection(this);
    }
    if (m_hEvent != nullptr)
        plat::CloseHandle(m_hEvent);
}

double CRukTcpLLShaper::TickCeiling() const
{
    if (m_MaxSpeedLimit < 0)
        return 2147483647.0;
    // Integer division: 1003 bytes per second gives 200 a tick. A limit of 0 to 4 gives 0, raised
    // to 1 below.
    int32_t perTick = m_MaxSpeedLimit / 5;
    return perTick < 1 ? 1.0 : (double)perTick;
}

void CRukTcpLLShaper::SetShaper(CRukTcpShaper* node)
{
    m_Shaper = node;
    m_Attached.store(node != nullptr, std::memory_order_release);
}

int CRukTcpLLShaper::AskAllowance(int max)
{
    if (!m_Attached.load(std::memory_order_acquire))
        return max;
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    return GetAllowance(max);
}

void CRukTcpLLShaper::BookBytes(int count)
{
    if (!m_Attached.load(std::memory_order_acquire))
        return;
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    // A detach may have come between the flag test and the lock, so the pointer decides.
    if (m_Shaper != nullptr)
        AddBytes(count);
}

int CRukTcpLLShaper::GetAllowance(int max)
{
    if (m_Shaper == nullptr)
        return max;
    if (m_Allowance <= 0) {
        m_bLimited = 1;
        plat::ResetEvent(m_hEvent);
        return 0;
    }
    return m_Allowance < max ? m_Allowance : max;
}

void CRukTcpLLShaper::AddBytes(int count)
{
    if (count <= 0)
        return;
    m_BytesThisTick = RukAddClamped(m_BytesThisTick, count);
    if (m_Shaper == nullptr)
        return;
    // Stops at 0 instead of going negative: with 300 left, booking 500 leaves 0, yet the node is
    // charged all 500.
    m_Allowance = count >= m_Allowance ? 0 : m_Allowance - count;
    m_Shaper->ChargeBytes(count);
}
