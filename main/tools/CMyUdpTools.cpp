// The UDP test receiver and sender.
#include "tools/CMyUdpTools.h"

#include "report/CMyDatagramSummaries.h"
#include "report/CMySummaryText.h"
#include "tools/MyDatagramTools.h"

#include "console/StdOutPrintf.h"

#include "Errors/XTOOErrors.h"
#include "socket2/RukResolve.h"
#include "threads/RukClock.h"

#include <cstdio>
#include <cstring>

namespace {
// The IPv6 any-address the IPv6 sender binds.
const uint8_t kAny6[16] = {};
}  // namespace

const char CMyUdpIPv4::kRecvLine[] = "Recv#%d: from %I:%d: %s\n";
const char CMyUdpIPv4::kAnswerLine[] = "Recv: from %I:%d: %s\n";
const char CMyUdpIPv6::kRecvLine[] = "Recv#%d: from %J:%d: %s\n";
const char CMyUdpIPv6::kAnswerLine[] = "Recv: from %J:%d: %s\n";

bool CMyUdpIPv4::IsUnspecified(const Address& address)
{
    return address == 0;
}

CMyUdpIPv4::Address CMyUdpIPv4::Loopback()
{
    return 0x7F000001u;
}

CMyUdpIPv4::Address CMyUdpIPv4::SourceAddress(const CRukUdpSocket& socket)
{
    return ntohl(socket.m_SrcAddr4.sin_addr.s_addr);
}

uint16_t CMyUdpIPv4::SourcePort(const CRukUdpSocket& socket)
{
    return ntohs(socket.m_SrcAddr4.sin_port);
}

bool CMyUdpIPv6::IsSame(const Address& a, const Address& b)
{
    return memcmp(a.m_Bytes, b.m_Bytes, sizeof a.m_Bytes) == 0;
}

bool CMyUdpIPv6::IsUnspecified(const Address& address)
{
    return IsSame(address, Address{});
}

CMyUdpIPv6::Address CMyUdpIPv6::Loopback()
{
    Address loopback = {};
    loopback.m_Bytes[15] = 1;
    return loopback;
}

CMyUdpIPv6::Address CMyUdpIPv6::SourceAddress(const CRukUdpSocket& socket)
{
    Address address;
    memcpy(address.m_Bytes, &socket.m_SrcAddr6.sin6_addr, sizeof address.m_Bytes);
    return address;
}

uint16_t CMyUdpIPv6::SourcePort(const CRukUdpSocket& socket)
{
    return ntohs(socket.m_SrcAddr6.sin6_port);
}

// ---- Receiver -------------------------------------------------------------------------------

template <class Family>
template <class... BindAddress>
CMyUdpRecvT<Family>::CMyUdpRecvT(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port,
                                 BindAddress... address)
    : CRukUdpServer(context.m_pRegistry, port, address...), m_StatTimer(context.m_pRegistry, this, 1)
{
    m_pSummary = context.m_pRecord;
    m_StatTimer.Start(kHalfSecond, 1);
    // Room for a burst of datagrams while the thread prints the ones before them.
    AskReceiveBuffer(kLargeReceiveBuffer);
}

template <class Family>
CMyUdpRecvT<Family>::~CMyUdpRecvT() = default;

template <class Family>
int CMyUdpRecvT<Family>::Notify_Read()
{
    StdOutPrintf("n.r...\n");
    char* const buffer = m_Room.At(0);
    const int length = RecvFromIfWaiting(buffer, kMaxDatagram);
    if (length < 0) {
        // A datagram longer than the buffer is gone without a line or an answer; only the
        // summary can tell of it.
        if (length == eTooLong)
            m_pSummary->TooLong();
        return eRead;
    }
    ++m_DatagramCount;
    m_ByteCount += length;
    buffer[length] = 0;
    const typename Family::Address from = Family::SourceAddress(*this);
    const uint16_t port = Family::SourcePort(*this);
    m_pSummary->Received(Family::Arg(from), port, buffer, length, m_TimeStamps[2]);
    StdOutPrintf(Family::kRecvLine, m_DatagramCount, Family::Arg(from), int(port), m_Printable.Of(buffer));
    // The answer is the text up to its first zero byte, and that zero byte; or the whole
    // datagram (--echo-all).
    SendTo(Family::Arg(from), port, buffer, m_bEchoAll ? length : int(strlen(buffer)) + 1);
    StdOutPrintf("ReplyData %d is sent\n", m_DatagramCount);
    return eRead;
}

template <class Family>
int CMyUdpRecvT<Family>::Notify_Write()
{
    StdOutPrintf("n.w\n");
    return eDisableWrite;
}

template <class Family>
void CMyUdpRecvT<Family>::OnTimer(int number)
{
    if (m_DatagramCount == m_LastPrinted)
        return;
    StdOutPrintf("%s\n", ReceiveTotals(m_DatagramCount, m_ByteCount).Text());
    m_LastPrinted = m_DatagramCount;
}

// ---- Sender ---------------------------------------------------------------------------------

template <class Family>
template <class... BindAddress>
CMyUdpSendT<Family>::CMyUdpSendT(const SMyToolContext<CMyEchoSummary>& context, const Address& destination,
                                 uint16_t port, uint16_t sourcePort, BindAddress... any)
    : CRukUdpServer(context.m_pRegistry, sourcePort, any..., eNamedPort),
      m_Destination(destination),
      m_Port(port),
      m_CloseTimer(context.m_pRegistry, this, 0),
      m_SendTimer(context.m_pRegistry, this, 1),
      m_ProgressTimer(context.m_pRegistry, this, 2)
{
    m_pSummary = context.m_pRecord;
    m_pNotes = context.m_pNotes;
    m_SendTimer.Start(kHalfSecond, 1);
    StdOutPrintf("CMyUdpSend: source binded port is %d", int(BoundPort()));
}

template <class Family>
CMyUdpSendT<Family>::~CMyUdpSendT() = default;

template <class Family>
void CMyUdpSendT<Family>::SetLoad(const SMySendLoad& load)
{
    // The UDP sender numbers its datagrams from 0.
    m_pPacer.reset(new CMySendPacer(load, 0));
    m_SendTimer.Start(m_pPacer->TickPeriod(), 1);
    m_ProgressTimer.Start(kHalfSecond, 1);
    // Answers of a fast sender arrive as fast: room for them while the thread is sending.
    AskReceiveBuffer(kLargeReceiveBuffer);
}

template <class Family>
int CMyUdpSendT<Family>::Notify_Read()
{
    if (m_pPacer == nullptr) {
        StdOutPrintf("n.r...\n");
        TakeAnswer(true);
        return eRead;
    }
    // Every answer already waiting, up to a budget, as the receivers take their datagrams.
    TakeWaitingDatagrams(
        *this, kMaxDatagram, [&](int i) { return m_Room.At(i); },
        [&](char* buffer, int length) { CountAnswer(buffer, length, false); },
        [&] {
            m_pSummary->TooLong();
            return true;
        });
    return eRead;
}

template <class Family>
bool CMyUdpSendT<Family>::TakeAnswer(bool print)
{
    char* const buffer = m_Room.At(0);
    const int length = RecvFromIfWaiting(buffer, kMaxDatagram);
    if (length < 0) {
        if (length == eTooLong)
            m_pSummary->TooLong();
        return length == eTooLong;
    }
    CountAnswer(buffer, length, print);
    return true;
}

template <class Family>
void CMyUdpSendT<Family>::CountAnswer(char* buffer, int length, bool print)
{
    const typename Family::Address from = Family::SourceAddress(*this);
    const uint16_t port = Family::SourcePort(*this);
    if (IsDestination(from, port))
        m_pSummary->Answered(buffer, length, m_TimeStamps[2]);
    else
        m_pSummary->FromOtherSender();
    if (print) {
        buffer[length] = 0;
        StdOutPrintf(Family::kAnswerLine, Family::Arg(from), int(port), m_Printable.Of(buffer));
    }
}

template <class Family>
bool CMyUdpSendT<Family>::IsDestination(const Address& from, uint16_t port) const
{
    if (port != m_Port)
        return false;
    // A datagram to the unspecified address goes to this machine, and the answer comes from its
    // loopback address.
    return Family::IsSame(from, Family::IsUnspecified(m_Destination) ? Family::Loopback() : m_Destination);
}

template <class Family>
int CMyUdpSendT<Family>::Notify_Write()
{
    if (m_pPacer != nullptr)
        return SendPaced();
    StdOutPrintf("n.w\n");
    if (m_Sent >= m_Requested)
        return eDisableWrite;
    char payload[64];
    snprintf(payload, sizeof payload, "Data #%d", m_Sent);
    StdOutPrintf("on timer Send %s...\n", payload);
    try {
        // Stamped before it leaves: the answer's round-trip time runs from here to the time its
        // receive is stamped with, on the same clock.
        const int64_t now = GetAbsTime();
        const int length = int(strlen(payload)) + 1;
        SendTo(Family::Arg(m_Destination), m_Port, payload, length);
        ++m_Delivered;
        m_pSummary->Sent(m_Sent, now, length);
        StdOutPrintf("Data %d is sent\n", m_Sent);
    } catch (XTOOSockErr& error) {
        // A datagram that cannot be sent (no route, say) is reported and counts as tried, so
        // that the sender moves on to the next one and still ends after its 20th attempt.
        m_pSummary->SendFailed(m_Sent);
        fprintf(stderr, "Error: %s\n", error.GetText());
    }
    if (++m_Sent == kDatagrams) {
        m_CloseTimer.Start(kHalfSecond, 1);
        // A test that could not send a single datagram has failed, whatever else ran.
        if (m_Delivered == 0)
            m_pNotes->NoteToolFailure();
    }
    return m_Sent < m_Requested ? eWrite : eDisableWrite;
}

template <class Family>
int CMyUdpSendT<Family>::SendPaced()
{
    const CMySendPacer::ENext next =
        m_pPacer->SendDue(GetAbsTime(), [this](int64_t number, const char* payload, int length, int64_t stamp) {
            try {
                if (!SendToIfRoom(Family::Arg(m_Destination), m_Port, payload, length))
                    return false;
                ++m_Delivered;
                m_pSummary->Sent(int32_t(number), stamp, length);
            } catch (XTOOSockErr& error) {
                m_pSummary->SendFailed(int32_t(number));
                m_pPacer->ReportFailure(error.GetText());
            }
            return true;
        });
    m_Sent = m_pPacer->Done();
    if (next == CMySendPacer::eAllSent && !m_CloseTimer.IsRunning()) {
        // As without the load options, the answers to the last datagrams have half a second.
        m_SendTimer.Stop();
        m_CloseTimer.Start(kHalfSecond, 1);
        if (m_Delivered == 0)
            m_pNotes->NoteToolFailure();
    }
    return CMySendPacer::WriteMode(next, m_pSockets);
}

template <class Family>
void CMyUdpSendT<Family>::ShowProgress()
{
    m_Progress.Show(m_Delivered, m_pSummary->AnsweredCount());
}

template <class Family>
void CMyUdpSendT<Family>::OnTimer(int number)
{
    if (m_pPacer != nullptr) {
        if (number == 1) {
            m_pPacer->Start(GetAbsTime());
            if (!m_pPacer->NeedsTicks())
                m_SendTimer.Stop();
            SetFdMode(SendPaced());
            return;
        }
        ShowProgress();
    }
    if (number == 0)
        RaiseSockClose(this);
    if (number != 1)
        return;
    StdOutPrintf("T\n");
    if (m_Requested < kDatagrams) {
        ++m_Requested;
        SetFdMode(eWrite);
    } else {
        m_SendTimer.Stop();
    }
}

CMyUdpRecv::CMyUdpRecv(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port) : CMyUdpRecvT(context, port) {}

CMyUdpRecv6::CMyUdpRecv6(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port, const uint8_t* address)
    : CMyUdpRecvT(context, port, address)
{
}

CMyUdpSend::CMyUdpSend(const SMyToolContext<CMyEchoSummary>& context, uint32_t destination, uint16_t port,
                       uint16_t sourcePort)
    : CMyUdpSendT(context, destination, port, sourcePort)
{
}

CMyUdpSend6::CMyUdpSend6(const SMyToolContext<CMyEchoSummary>& context, const uint8_t* destination, uint16_t port,
                         uint16_t sourcePort)
    : CMyUdpSendT(
          context,
          [destination] {
              Address address;
              memcpy(address.m_Bytes, destination, sizeof address.m_Bytes);
              return address;
          }(),
          port, sourcePort, kAny6)
{
}

template class CMyUdpRecvT<CMyUdpIPv4>;
template class CMyUdpRecvT<CMyUdpIPv6>;
template class CMyUdpSendT<CMyUdpIPv4>;
template class CMyUdpSendT<CMyUdpIPv6>;

void ReadUdpReceiverArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args)
{
    reader.ReadEndpointTool(args, false);
}

void CreateUdpReceiver(const SMyRunContext& run, const SMyEndpointArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    if (args.m_ipv6) {
        const CRukString where = CMySummaryText::Endpoint(args.m_ip6, port);
        CMyUdpRecv6* receiver = run.MakeTool(new CMyReceiveSummary(CRukString::Formatted("UDP receiver on %S", &where)),
                                             [&](const SMyToolContext<CMyReceiveSummary>& context) {
                                                 return new CMyUdpRecv6(context, port, args.m_ip6);
                                             });
        if (run.m_pOptions->m_echoAll)
            receiver->SetEchoAll();
        StdOutPrintf("UDP receiver is created on %J:%d\n", args.m_ip6, args.m_port);
        ShowChosenPort("UDP receiver", port, *receiver);
    } else {
        // The IPv4 receiver listens on every local address; the address given only shows in the
        // message, and the summary names what is bound.
        const CRukString where = CMySummaryText::Endpoint(uint32_t(0), port);
        CMyUdpRecv* receiver = run.MakeTool(
            new CMyReceiveSummary(
                CRukString::Formatted("UDP receiver on %S (every IPv4 address of this machine)", &where)),
            [&](const SMyToolContext<CMyReceiveSummary>& context) { return new CMyUdpRecv(context, port); });
        if (run.m_pOptions->m_echoAll)
            receiver->SetEchoAll();
        StdOutPrintf("UDP receiver is created on %I:%d\n", args.m_ip, args.m_port);
        ShowChosenPort("UDP receiver", port, *receiver);
    }
}

void ReadUdpSenderArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args)
{
    reader.ReadEndpointTool(args, true);
}

bool LookUpSenderHost(const char* tool, const char* host, SMyEndpointArgs* udps, CRukString* reason)
{
    if (!IsHostName(host)) {
        *reason = CRukString::Formatted("%s: '%s' is neither an address nor a host name", tool, host);
        return false;
    }
    CRukString work;
    if (uint8_t** list = CRuk_gethostbyname2(host, work)) {
        udps->m_ipv6 = true;
        memcpy(udps->m_ip6, list[0], sizeof udps->m_ip6);
        return true;
    }
    if (uint8_t** list = CRuk_gethostbynameMapped(host, work)) {
        // The last four bytes of the IPv4-mapped form are the IPv4 address, in network order.
        udps->m_ipv6 = false;
        udps->m_ip = uint32_t(list[0][12]) << 24 | uint32_t(list[0][13]) << 16 | uint32_t(list[0][14]) << 8 |
                     uint32_t(list[0][15]);
        return true;
    }
    const CRukString where = CRukString::Formatted("%s: host '%s' not found:", tool, host);
    *reason = CRukString(XTOOSockDnsErr(where.Text(), nullptr).GetText());
    return false;
}

namespace {

// Makes a UDP sender with its record and, under the load options, its load.
template <class Sender, class Destination>
void MakeUdpSender(const SMyRunContext& run, const CRukString& where, Destination destination, uint16_t port)
{
    CMyEchoSummary* record = new CMyEchoSummary(CRukString::Formatted("UDP sender to %S", &where));
    Sender* sender = run.MakeTool(record, [&](const SMyToolContext<CMyEchoSummary>& context) {
        return new Sender(context, destination, port, uint16_t(run.m_pOptions->m_sourcePort));
    });
    if (run.m_pOptions->m_load) {
        sender->SetLoad(LoadOf(*run.m_pOptions));
        record->ShowSendRate(run.m_pOptions->m_rate);
    }
}

}  // namespace

void CreateUdpSender(const SMyRunContext& run, const SMyEndpointArgs& args)
{
    SMyEndpointArgs udps = args;
    const uint16_t port = ToolPort(udps.m_port);
    CRukString reason;
    if (udps.m_host != nullptr && !LookUpSenderHost("UDP sender", udps.m_host, &udps, &reason)) {
        const CRukString where = CRukString::Formatted("%s:%d", udps.m_host, int(port));
        run.NotMade(new CMyEchoSummary(CRukString::Formatted("UDP sender to %S", &where)), reason);
        return;
    }
    // The command line could not know the family of a host name.
    const SMyRunOptions& options = *run.m_pOptions;
    if (!udps.m_ipv6 && options.m_size > SMyRunOptions::kMaxSizeIPv4) {
        reason = CRukString::Formatted("UDP sender: --size %d is more than an IPv4 datagram holds (65,507 bytes)",
                                       int(options.m_size));
        const CRukString where = CMySummaryText::Endpoint(udps.m_ip, port);
        run.NotMade(new CMyEchoSummary(CRukString::Formatted("UDP sender to %S", &where)), reason);
        return;
    }
    if (udps.m_ipv6) {
        MakeUdpSender<CMyUdpSend6>(run, CMySummaryText::Endpoint(udps.m_ip6, port), udps.m_ip6, port);
        StdOutPrintf("UDP sender is created to send to %J:%d\n", udps.m_ip6, udps.m_port);
    } else {
        MakeUdpSender<CMyUdpSend>(run, CMySummaryText::Endpoint(udps.m_ip, port), udps.m_ip, port);
        StdOutPrintf("UDP sender is created to send to %I:%d\n", udps.m_ip, udps.m_port);
    }
}
