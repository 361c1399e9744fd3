// The multicast test receiver and sender.
#include "CMyMulticastTools.h"

#include "CMyDatagramSummaries.h"
#include "MyDatagramTools.h"

#include "Errors/XTOOErrors.h"
#include "text/CRukString.h"

#include <cstdio>
#include <cstring>

CMyMulticastTestRecv::CMyMulticastTestRecv(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                           uint32_t interfaceAddress)
    : CRukUdpServer(registry, port), m_StatTimer(registry, this, 1)
{
    m_StatTimer.Start(kHalfSecond, 1);
    JoinGroup(group, interfaceAddress);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

CMyMulticastTestRecv::~CMyMulticastTestRecv() = default;

int CMyMulticastTestRecv::Notify_Read()
{
    char buffer[kMaxDatagram + 1];
    TakeWaitingDatagrams(
        *this, kMaxDatagram, [&](int) { return buffer; },
        [&](char*, int length) {
            ++m_DatagramCount;
            m_ByteCount += length;
            if (m_pSummary != nullptr)
                m_pSummary->Received(ntohl(m_SrcAddr4.sin_addr.s_addr), ntohs(m_SrcAddr4.sin_port), buffer, length);
            if (!m_bQuiet) {
                buffer[length] = 0;
                printf("Recv#%d: %s\n", m_DatagramCount, buffer);
            }
        });
    return eRead;
}

void CMyMulticastTestRecv::OnTimer(int number)
{
    if (m_DatagramCount == m_LastPrinted)
        return;
    printf("%s\n", ReceiveTotals(m_DatagramCount, m_ByteCount).Text());
    m_LastPrinted = m_DatagramCount;
}

CMyMulticastTestSend::CMyMulticastTestSend(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                           uint32_t interfaceAddress, int ttl)
    : CRukUdpServer(registry, 0), m_Group(group), m_Port(port), m_SendTimer(registry, this, 1)
{
    m_SendTimer.Start(kHalfSecond, 1);
    SetMulticastIfAndTtl(interfaceAddress, ttl);
    printf("CMyMulticastTestSend: source binded port is %d", 0);
}

CMyMulticastTestSend::~CMyMulticastTestSend() = default;

void CMyMulticastTestSend::OnTimer(int number)
{
    ++m_SentCount;
    char payload[kMaxDatagram + 1];
    snprintf(payload, sizeof payload, "Data #%d", m_SentCount);
    try {
        SendTo(m_Group, m_Port, payload, int(strlen(payload)) + 1);
        if (m_pSummary != nullptr)
            m_pSummary->Sent();
        printf("Data %d is sent\n", m_SentCount);
    } catch (XTOOSockErr& error) {
        if (m_pSummary != nullptr)
            m_pSummary->SendFailed();
        fprintf(stderr, "Error: %s\n", error.GetText());
    }
    // A 20-datagram sender ends after its 20th attempt, whether that send worked or not.
    if (m_SentCount >= kDatagrams)
        RaiseSockClose(this);
}
