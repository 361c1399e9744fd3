#include "socket2/CRukTcpLLShaper.h"

#include "platform/plat.h"

CRukTcpLLShaper::CRukTcpLLShaper(CRukTcpSocket* owner)
    : m_Shaper(nullptr),
      m_pOwner(owner),
      m_hEvent(plat::CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_MaxSpeedLimit(-1),
      m_BytesThisTick(0),
      m_BytesThisSecond(0),
      m_BytesLastSecond(0),
      m_Weight(1.0),
      m_Limit1(2147483647),
      m_Limit2(2147483647),
      m_Limit3(2147483647),
      m_LimitD(2147483647.0),
      m_Share(0.0),
      m_ShareLeft(0.0),
      m_Available(0.0),
      m_Satisfied(0),
      m_Waiting(0)
{
}

CRukTcpLLShaper::~CRukTcpLLShaper()
{
    // Nothing attaches a limiter to a shaper node in this program, so there is no node whose
    // connection counts would need lowering; the link is simply taken out of any list.
    m_Link.Unlink();
    m_Shaper = nullptr;
    if (m_hEvent != nullptr)
        plat::CloseHandle(m_hEvent);
}

int CRukTcpLLShaper::GetAllowance(int max) const
{
    if (m_Shaper == nullptr)
        return max;
    int64_t available = (int64_t)m_Available;
    if (available <= 0)
        return 0;
    return available < max ? (int)available : max;
}

void CRukTcpLLShaper::AddBytes(int count)
{
    if (count <= 0)
        return;
    m_BytesThisTick += count;
    m_BytesThisSecond += count;
    if (m_Shaper != nullptr)
        m_Available -= count;
}
