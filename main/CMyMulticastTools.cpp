// The multicast test receiver and sender.
#include "CMyMulticastTools.h"

#include "CMyDatagramSummaries.h"
#include "MyDatagramTools.h"

#include "RukRun.h"

#include "Errors/XTOOErrors.h"
#include "text/CRukString.h"
#include "threads/RukClock.h"

#include <cstdio>
#include <cstring>

CMyMulticastTestRecv::CMyMulticastTestRecv(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                           uint32_t interfaceAddress)
    : CRukUdpServer(registry, port, eSharedPort), m_StatTimer(registry, this, 1)
{
    m_StatTimer.Start(kHalfSecond, 1);
    JoinGroup(group, interfaceAddress);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

CMyMulticastTestRecv::~CMyMulticastTestRecv() = default;

int CMyMulticastTestRecv::Notify_Read()
{
    char printable[kPrintableSize];
    auto tooLong = [&] {
        // Gone without a line; only the summary can tell of it.
        if (m_pSummary != nullptr)
            m_pSummary->TooLong();
        return true;
    };
    TakeWaitingDatagrams(
        *this, kMaxDatagram, [&](int i) { return m_Room.At(i); },
        [&](char* buffer, int length) {
            ++m_DatagramCount;
            m_ByteCount += length;
            if (m_pSummary != nullptr)
                m_pSummary->Received(ntohl(m_SrcAddr4.sin_addr.s_addr), ntohs(m_SrcAddr4.sin_port), buffer, length,
                                     m_TimeStamps[2]);
            if (!m_bQuiet) {
                buffer[length] = 0;
                printf("Recv#%d: %s\n", m_DatagramCount, PrintableText(buffer, printable));
            }
        },
        tooLong);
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
    : CRukUdpServer(registry, 0),
      m_Group(group),
      m_Port(port),
      m_SendTimer(registry, this, 1),
      m_ProgressTimer(registry, this, 2)
{
    m_SendTimer.Start(kHalfSecond, 1);
    SetMulticastIfAndTtl(interfaceAddress, ttl);
    printf("CMyMulticastTestSend: source binded port is %d", 0);
}

CMyMulticastTestSend::~CMyMulticastTestSend() = default;

void CMyMulticastTestSend::SetLoad(const SMySendLoad& load)
{
    // The multicast sender numbers its datagrams from 1.
    m_pPacer.reset(new CMySendPacer(load, 1));
    m_SendTimer.Start(m_pPacer->TickPeriod(), 1);
    m_ProgressTimer.Start(kHalfSecond, 1);
}

int CMyMulticastTestSend::Notify_Write()
{
    return m_pPacer != nullptr ? SendPaced() : eDisableWrite;
}

void CMyMulticastTestSend::OnTimer(int number)
{
    if (m_pPacer != nullptr) {
        if (number == 2) {
            ShowProgress();
            return;
        }
        m_pPacer->Start(GetAbsTime());
        if (!m_pPacer->NeedsTicks())
            m_SendTimer.Stop();
        SetFdMode(SendPaced());
        return;
    }
    ++m_SentCount;
    char payload[kMaxDatagram + 1];
    snprintf(payload, sizeof payload, "Data #%d", m_SentCount);
    try {
        const int length = int(strlen(payload)) + 1;
        SendTo(m_Group, m_Port, payload, length);
        ++m_Delivered;
        if (m_pSummary != nullptr)
            m_pSummary->Sent(m_TimeStamps[3], length);
        printf("Data %d is sent\n", m_SentCount);
    } catch (XTOOSockErr& error) {
        if (m_pSummary != nullptr)
            m_pSummary->SendFailed();
        fprintf(stderr, "Error: %s\n", error.GetText());
    }
    // A 20-datagram sender ends after its 20th attempt, whether that send worked or not; when
    // not a single one did, the test has failed.
    if (m_SentCount >= kDatagrams) {
        if (m_Delivered == 0)
            NoteToolFailure();
        RaiseSockClose(this);
    }
}

int CMyMulticastTestSend::SendPaced()
{
    const CMySendPacer::ENext next =
        m_pPacer->SendDue(GetAbsTime(), [this](int64_t, const char* payload, int length, int64_t stamp) {
            try {
                if (!SendToIfRoom(m_Group, m_Port, payload, length))
                    return false;
                ++m_Delivered;
                if (m_pSummary != nullptr)
                    m_pSummary->Sent(stamp, length);
            } catch (XTOOSockErr& error) {
                if (m_pSummary != nullptr)
                    m_pSummary->SendFailed();
                m_pPacer->ReportFailure(error.GetText());
            }
            return true;
        });
    m_SentCount = m_pPacer->Done();
    if (next == CMySendPacer::eAllSent) {
        // As without the load options, the sender ends with its last datagram.
        ShowProgress();
        if (m_Delivered == 0)
            NoteToolFailure();
        RaiseSockClose(this);
    }
    return CMySendPacer::WriteMode(next, m_pSockets);
}

void CMyMulticastTestSend::ShowProgress()
{
    if (m_Delivered == m_LastProgress)
        return;
    printf("%s\n", SendProgress(m_Delivered).Text());
    m_LastProgress = m_Delivered;
}
