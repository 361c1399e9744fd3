// The multicast test receiver and sender.
#include "tools/CMyMulticastTools.h"

#include "report/CMyDatagramSummaries.h"
#include "report/CMySummaryText.h"
#include "tools/MyDatagramTools.h"

#include "Errors/XTOOErrors.h"
#include "text/CRukString.h"
#include "threads/RukClock.h"

#include <cstdio>
#include <cstring>

CMyMulticastTestRecv::CMyMulticastTestRecv(const SMyToolContext<CMyReceiveSummary>& context, uint32_t group,
                                           uint16_t port, uint32_t interfaceAddress)
    : CRukUdpServer(context.m_pRegistry, port, eSharedPort), m_StatTimer(context.m_pRegistry, this, 1)
{
    m_pSummary = context.m_pRecord;
    m_StatTimer.Start(kHalfSecond, 1);
    JoinGroup(group, interfaceAddress);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

CMyMulticastTestRecv::~CMyMulticastTestRecv() = default;

int CMyMulticastTestRecv::Notify_Read()
{
    auto tooLong = [&] {
        // Gone without a line; only the summary can tell of it.
        m_pSummary->TooLong();
        return true;
    };
    TakeWaitingDatagrams(
        *this, kMaxDatagram, [&](int i) { return m_Room.At(i); },
        [&](char* buffer, int length) {
            ++m_DatagramCount;
            m_ByteCount += length;
            m_pSummary->Received(ntohl(m_SrcAddr4.sin_addr.s_addr), ntohs(m_SrcAddr4.sin_port), buffer, length,
                                 m_TimeStamps[2]);
            if (!m_bQuiet) {
                buffer[length] = 0;
                printf("Recv#%d: %s\n", m_DatagramCount, m_Printable.Of(buffer));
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

CMyMulticastTestSend::CMyMulticastTestSend(const SMyToolContext<CMySendSummary>& context, uint32_t group, uint16_t port,
                                           uint32_t interfaceAddress, int ttl)
    : CRukUdpServer(context.m_pRegistry, 0),
      m_Group(group),
      m_Port(port),
      m_SendTimer(context.m_pRegistry, this, 1),
      m_ProgressTimer(context.m_pRegistry, this, 2)
{
    m_pSummary = context.m_pRecord;
    m_pNotes = context.m_pNotes;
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
    char payload[64];
    snprintf(payload, sizeof payload, "Data #%d", m_SentCount);
    try {
        const int length = int(strlen(payload)) + 1;
        SendTo(m_Group, m_Port, payload, length);
        ++m_Delivered;
        m_pSummary->Sent(m_TimeStamps[3], length);
        printf("Data %d is sent\n", m_SentCount);
    } catch (XTOOSockErr& error) {
        m_pSummary->SendFailed();
        fprintf(stderr, "Error: %s\n", error.GetText());
    }
    // A 20-datagram sender ends after its 20th attempt, whether that send worked or not; when
    // not a single one did, the test has failed.
    if (m_SentCount >= kDatagrams) {
        if (m_Delivered == 0)
            m_pNotes->NoteToolFailure();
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
                m_pSummary->Sent(stamp, length);
            } catch (XTOOSockErr& error) {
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
            m_pNotes->NoteToolFailure();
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

void ReadMulticastReceiverArgs(CMyArgumentReader& reader, const char* found, SMyMulticastRecvArgs* args)
{
    reader.ReadMulticastTool(args);
    args->m_quiet = found[3] == 'c';
}

void CreateMulticastReceiver(const SMyRunContext& run, const SMyMulticastRecvArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    const CRukString where = CMySummaryText::Endpoint(args.m_mcIp, port);
    CMyMulticastTestRecv* receiver =
        run.MakeTool(new CMyReceiveSummary(CRukString::Formatted("Multicast receiver on %S", &where), true),
                     [&](const SMyToolContext<CMyReceiveSummary>& context) {
                         return new CMyMulticastTestRecv(context, args.m_mcIp, port, args.m_ifIp);
                     });
    if (args.m_quiet)
        receiver->m_bQuiet = true;
    printf("Multicast receiver is created\n");
}

void ReadMulticastSenderArgs(CMyArgumentReader& reader, const char* found, SMyMulticastSendArgs* args)
{
    reader.ReadMulticastTool(args, true);
    reader.ReadTtl(reader.Positional(4), &args->m_ttl);
}

void CreateMulticastSender(const SMyRunContext& run, const SMyMulticastSendArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    const CRukString where = CMySummaryText::Endpoint(args.m_mcIp, port);
    CMySendSummary* record = new CMySendSummary(CRukString::Formatted("Multicast sender to %S", &where));
    CMyMulticastTestSend* sender = run.MakeTool(record, [&](const SMyToolContext<CMySendSummary>& context) {
        return new CMyMulticastTestSend(context, args.m_mcIp, port, args.m_ifIp, args.m_ttl);
    });
    if (run.m_pOptions->m_load) {
        sender->SetLoad(LoadOf(*run.m_pOptions));
        record->ShowSendRate(run.m_pOptions->m_rate);
    }
    printf("Multicast sender is created\n");
}
