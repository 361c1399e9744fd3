// The multicast relay.
#include "CMyMulticastUdpProxy.h"

#include "CMyDatagramSummaries.h"
#include "MyDatagramTools.h"

#include "StdOutPrintf.h"

#include "Errors/XTOOErrors.h"

#include <cstdio>
#include <memory>

namespace {
// The largest datagram the relay takes: any UDP payload, unlike the test tools.
const int kMaxRelayedDatagram = 65535;
}  // namespace

// ---- Destination ----------------------------------------------------------------------------

CMyMulticastUdpDstProxy::CMyMulticastUdpDstProxy(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                                 uint32_t interfaceAddress)
    : CRukUdpServer(registry, 0), m_Group(group), m_Port(port), m_CloseTimer(registry, this, 0)
{
    SetMulticastIfAndTtl(interfaceAddress, 0);
    printf("CMyMulticastUdpDstProxy: source binded port is %d", 0);
}

CMyMulticastUdpDstProxy::~CMyMulticastUdpDstProxy()
{
    if (m_pSource)
        m_pSource->RemoveDstProxy(this);
}

bool CMyMulticastUdpDstProxy::Forward(const void* data, int length)
{
    try {
        SendTo(m_Group, m_Port, data, length);
        return true;
    } catch (XTOOSockErr&) {
        return false;
    }
}

void CMyMulticastUdpDstProxy::OnTimer(int number)
{
    RaiseSockClose(this);
}

// ---- Source ---------------------------------------------------------------------------------

CMyMulticastUdpSrcProxy::CMyMulticastUdpSrcProxy(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                                 uint32_t interfaceAddress)
    : CRukUdpServer(registry, port, eSharedPort), m_StatTimer(registry, this, 1), m_Destinations(16)
{
    m_StatTimer.Start(kHalfSecond, 1);
    JoinGroup(group, interfaceAddress);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

CMyMulticastUdpSrcProxy::~CMyMulticastUdpSrcProxy()
{
    for (CRukUnivHash_New<CMyMulticastUdpDstProxy*, int>::iterator it(m_Destinations); !it.IsEnd(); it.Next()) {
        CMyMulticastUdpDstProxy* destination = it.Key();
        destination->m_pSource = nullptr;
        destination->m_CloseTimer.Start(1, 1);
    }
}

bool CMyMulticastUdpSrcProxy::AddDstProxy(uint32_t group, uint16_t port, uint32_t interfaceAddress)
{
    std::unique_ptr<CMyMulticastUdpDstProxy> destination;
    try {
        destination.reset(new CMyMulticastUdpDstProxy(m_pSockets, group, port, interfaceAddress));
        if (m_Destinations.Add(destination.get(), 0, 0) != 0)
            return false;
    } catch (...) {
        return false;
    }
    // From here on the registry owns the destination; the table only names it.
    destination.release()->m_pSource = this;
    if (m_pSummary != nullptr)
        m_pSummary->AddDestination(port);
    return true;
}

void CMyMulticastUdpSrcProxy::RemoveDstProxy(CMyMulticastUdpDstProxy* destination)
{
    m_Destinations.Remove(destination);
}

int CMyMulticastUdpSrcProxy::Notify_Read()
{
    // Every datagram already waiting is relayed in this event, up to a budget that lets the
    // timers and other sockets in between; each one waking the thread costs more than relaying it.
    char buffer[kMaxRelayedDatagram + 1];
    for (int taken = 0; taken < kDatagramsPerEvent; ++taken) {
        int length = RecvFromIfWaiting(buffer, kMaxRelayedDatagram);
        if (length < 0)
            break;
        ++m_RecvCount;
        m_RecvBytes += length;
        if (m_pSummary != nullptr)
            m_pSummary->Received(ntohl(m_SrcAddr4.sin_addr.s_addr), ntohs(m_SrcAddr4.sin_port), buffer, length,
                                 m_TimeStamps[2]);
        for (CRukUnivHash_New<CMyMulticastUdpDstProxy*, int>::iterator it(m_Destinations); !it.IsEnd(); it.Next()) {
            const bool sent = it.Key()->Forward(buffer, length);
            if (sent)
                ++m_SentCount;
            if (m_pSummary != nullptr)
                m_pSummary->Copied(it.Key()->m_Port, sent);
        }
    }
    return eRead;
}

void CMyMulticastUdpSrcProxy::OnTimer(int number)
{
    if (m_RecvCount == m_LastPrinted)
        return;
    StdOutPrintf("recv %,D datagrams, %,D bytes; sent %,D datagrams\n", m_RecvCount, m_RecvBytes, m_SentCount);
    m_LastPrinted = m_RecvCount;
}
