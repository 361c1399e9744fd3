// The STAMP Session-Sender and Session-Reflector.
#include "tools/CMyStampTools.h"

#include "console/StdOutPrintf.h"
#include "measure/MyStampPacket.h"
#include "report/CMyStampSummaries.h"
#include "report/CMySummaryText.h"

#include "Errors/XTOOErrors.h"
#include "socket2/RukResolve.h"
#include "threads/RukClock.h"

#include <cstdio>
#include <cstring>

namespace {
// The IPv6 any-address the IPv6 sender binds.
const uint8_t kAny6[16] = {};
// How long the sender waits for answers after its last packet.
const int64_t kAnswerWait = 2 * kHalfSecond;
// The silence after which a session whose sender numbers from 0 again starts anew.
const int64_t kSessionRestartPause = 1000000;
}  // namespace

uint32_t SMyStampSessionKey::Hash() const
{
    // FNV-1a over the fields that tell sessions apart.
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    mix(m_From.m_Family);
    mix(uint8_t(m_From.m_Port >> 8));
    mix(uint8_t(m_From.m_Port));
    mix(uint8_t(m_Session >> 8));
    mix(uint8_t(m_Session));
    if (m_From.m_Family == 4) {
        for (int shift = 24; shift >= 0; shift -= 8)
            mix(uint8_t(m_From.m_IPv4 >> shift));
    } else {
        for (uint8_t byte : m_From.m_IPv6)
            mix(byte);
    }
    return hash;
}

// ---- Session-Sender ------------------------------------------------------------------------

template <class Family>
template <class... BindAddress>
CMyStampSendT<Family>::CMyStampSendT(const SMyToolContext<CMyStampSendSummary>& context, const Address& destination,
                                     uint16_t port, const SMySendLoad& load, BindAddress... any)
    : CRukUdpServer(context.m_pRegistry, 0, any...),
      m_Destination(destination),
      m_Port(port),
      m_Size(load.m_Size > kStampPacketSize ? load.m_Size : kStampPacketSize),
      m_CloseTimer(context.m_pRegistry, this, 0),
      m_SendTimer(context.m_pRegistry, this, 1),
      m_ProgressTimer(context.m_pRegistry, this, 2),
      m_pSummary(context.m_pRecord),
      m_pNotes(context.m_pNotes),
      m_pPacket(new uint8_t[size_t(m_Size)]),
      m_pAnswer(new uint8_t[kMaxStampPacket])
{
    // The pacer keeps the schedule; its own payloads are the short texts, made and not sent.
    SMySendLoad schedule = load;
    schedule.m_Size = 0;
    m_pPacer.reset(new CMySendPacer(schedule, 0));
    m_pPacer->SetDatagramBytes(m_Size);
    m_SendTimer.Start(m_pPacer->TickPeriod(), 1);
    m_ProgressTimer.Start(kHalfSecond, 1);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

template <class Family>
CMyStampSendT<Family>::~CMyStampSendT() = default;

template <class Family>
int CMyStampSendT<Family>::Notify_Read()
{
    const Address loopback = Family::Loopback();
    const Address& expected = Family::IsUnspecified(m_Destination) ? loopback : m_Destination;
    // One receive each, stamped as it is taken: an answer is as long as its test packet, which
    // may be larger than the batch rooms of the other tools, and its arrival time is T4.
    for (int i = 0; i < kDatagramsPerEvent; ++i) {
        const int length = RecvFromIfWaiting(m_pAnswer.get(), kMaxStampPacket);
        if (length == eNothingWaiting)
            break;
        if (length == eTooLong) {
            m_pSummary->TooLong();
            continue;
        }
        if (Family::SourcePort(*this) == m_Port && Family::IsSame(Family::SourceAddress(*this), expected))
            m_pSummary->Answered(m_pAnswer.get(), length, m_TimeStamps[2]);
        else
            m_pSummary->FromOtherSender();
    }
    return eRead;
}

template <class Family>
int CMyStampSendT<Family>::Notify_Write()
{
    return SendPaced();
}

template <class Family>
int CMyStampSendT<Family>::SendPaced()
{
    const CMySendPacer::ENext next =
        m_pPacer->SendDue(GetAbsTime(), [this](int64_t number, const char*, int, int64_t stamp) {
            const uint32_t sequence = uint32_t(number);
            const SMyStampTest test{sequence, SMyStampTime::FromMicroseconds(stamp),
                                    SMyStampErrorEstimate::OwnClock().Encode(), 0};
            EncodeStampTest(test, m_pPacket.get(), m_Size);
            try {
                if (!SendToIfRoom(Family::Arg(m_Destination), m_Port, m_pPacket.get(), m_Size))
                    return false;
                ++m_Delivered;
                m_pSummary->Sent(sequence, stamp, m_Size);
            } catch (XTOOSockErr& error) {
                m_pSummary->SendFailed(sequence);
                m_pPacer->ReportFailure(error.GetText());
            }
            return true;
        });
    if (next == CMySendPacer::eAllSent && !m_CloseTimer.IsRunning()) {
        m_SendTimer.Stop();
        m_CloseTimer.Start(kAnswerWait, 1);
        if (m_Delivered == 0)
            m_pNotes->NoteToolFailure();
    }
    return CMySendPacer::WriteMode(next, m_pSockets);
}

template <class Family>
void CMyStampSendT<Family>::ShowProgress()
{
    m_Progress.Show(m_Delivered, m_pSummary->AnsweredCount());
}

template <class Family>
void CMyStampSendT<Family>::OnTimer(int number)
{
    if (number == 1) {
        m_pPacer->Start(GetAbsTime());
        if (!m_pPacer->NeedsTicks())
            m_SendTimer.Stop();
        SetFdMode(SendPaced());
        return;
    }
    ShowProgress();
    if (number == 0)
        RaiseSockClose(this);
}

CMyStampSend::CMyStampSend(const SMyToolContext<CMyStampSendSummary>& context, uint32_t destination, uint16_t port,
                           const SMySendLoad& load)
    : CMyStampSendT(context, destination, port, load)
{
}

CMyStampSend6::CMyStampSend6(const SMyToolContext<CMyStampSendSummary>& context, const uint8_t* destination,
                             uint16_t port, const SMySendLoad& load)
    : CMyStampSendT(
          context,
          [destination] {
              Address address;
              memcpy(address.m_Bytes, destination, sizeof address.m_Bytes);
              return address;
          }(),
          port, load, kAny6)
{
}

// ---- Session-Reflector ---------------------------------------------------------------------

template <class Family>
template <class... BindAddress>
CMyStampReflectT<Family>::CMyStampReflectT(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port,
                                           BindAddress... address)
    : CRukUdpServer(context.m_pRegistry, port, address...),
      m_StatTimer(context.m_pRegistry, this, 1),
      m_pSummary(context.m_pRecord),
      m_Sessions(64),
      m_pBuffer(new uint8_t[kMaxStampPacket]),
      m_pAnswer(new uint8_t[kMaxStampPacket])
{
    m_StatTimer.Start(kHalfSecond, 1);
    AskReceiveBuffer(kLargeReceiveBuffer);
    m_bTtl = EnableReceiveTtl();
}

template <class Family>
CMyStampReflectT<Family>::~CMyStampReflectT() = default;

template <class Family>
int CMyStampReflectT<Family>::Notify_Read()
{
    // Each packet is answered as soon as it is taken, so that its time in the reflector stays
    // short; the budget lets the timers and the other sockets in between.
    for (int i = 0; i < kDatagramsPerEvent; ++i) {
        if (!ReflectOne())
            break;
    }
    return eRead;
}

template <class Family>
bool CMyStampReflectT<Family>::ReflectOne()
{
    int ttl = -1;
    const int length = RecvFromWithTtl(m_pBuffer.get(), kMaxStampPacket, &ttl);
    if (length == eNothingWaiting)
        return false;
    if (length == eTooLong) {
        m_pSummary->TooLong();
        return true;
    }
    const int64_t received = GetAbsTime();
    SMyStampTest test;
    if (!DecodeStampTest(m_pBuffer.get(), length, &test)) {
        m_pSummary->TooShort();
        return true;
    }
    const typename Family::Address from = Family::SourceAddress(*this);
    const uint16_t port = Family::SourcePort(*this);
    SMyStampReflected answer;
    answer.m_Sequence = NextSequence(SMyStampSessionKey{SMySourceAddress::Of(Family::Arg(from), port), test.m_Session},
                                     test.m_Sequence, received);
    answer.m_ErrorEstimate = SMyStampErrorEstimate::OwnClock().Encode();
    answer.m_Session = test.m_Session;
    answer.m_ReceiveTime = SMyStampTime::FromMicroseconds(received);
    answer.m_SenderSequence = test.m_Sequence;
    answer.m_SenderTime = test.m_Time;
    answer.m_SenderErrorEstimate = test.m_ErrorEstimate;
    answer.m_SenderTtl = uint8_t(ttl >= 0 ? ttl : 0);
    if (ttl < 0)
        m_pSummary->TtlUnknown();
    bool sent = true;
    try {
        // Stamped last, just before the answer leaves.
        answer.m_Time = SMyStampTime::FromMicroseconds(GetAbsTime());
        EncodeStampReflected(answer, m_pAnswer.get(), length);
        SendTo(Family::Arg(from), port, m_pAnswer.get(), length);
        ++m_Reflected;
    } catch (XTOOSockErr&) {
        sent = false;
    }
    m_pSummary->Reflected(Family::Arg(from), port, m_pBuffer.get(), length, received, sent);
    return true;
}

template <class Family>
uint32_t CMyStampReflectT<Family>::NextSequence(const SMyStampSessionKey& key, uint32_t sequence, int64_t now)
{
    SState* state = m_Sessions.Find(key);
    if (state == nullptr) {
        if (m_Sessions.Count() >= kMaxSessions || m_Sessions.Add(key, SState{0, now}) != 0 ||
            (state = m_Sessions.Find(key)) == nullptr) {
            m_pSummary->AnsweredStateless();
            return sequence;
        }
        m_pSummary->NewSession();
    } else if (sequence == 0 && now - state->m_Last >= kSessionRestartPause) {
        // The sender has started a new session from the same address and port.
        state->m_Next = 0;
        m_pSummary->NewSession();
    }
    state->m_Last = now;
    // Every packet that arrived takes a number, also one whose answer then cannot be sent: the
    // sender then sees that answer as lost on the way back, where it was lost.
    return state->m_Next++;
}

template <class Family>
int CMyStampReflectT<Family>::Notify_Write()
{
    return eDisableWrite;
}

template <class Family>
void CMyStampReflectT<Family>::OnTimer(int number)
{
    if (m_Reflected == m_LastPrinted)
        return;
    StdOutPrintf("%s\n", CRukString::Formatted("%,D test packets reflected", m_Reflected).Text());
    m_LastPrinted = m_Reflected;
}

CMyStampReflect::CMyStampReflect(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port)
    : CMyStampReflectT(context, port)
{
}

CMyStampReflect6::CMyStampReflect6(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port,
                                   const uint8_t* address)
    : CMyStampReflectT(context, port, address)
{
}

// ---- Arguments and creation ----------------------------------------------------------------

namespace {

// Whether the IPv4 address (host order) is on this machine's loopback network, 127.0.0.0/8, or
// is 0.0.0.0, which reaches this machine too.
bool IsLoopback(uint32_t ipv4)
{
    return ipv4 >> 24 == 127 || ipv4 == 0;
}

// Whether the IPv6 address is ::1 or ::, or an IPv4-mapped loopback address.
bool IsLoopback(const uint8_t* ipv6)
{
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(ipv6, kMapped, sizeof kMapped) == 0)
        return ipv6[12] == 127;
    for (int i = 0; i < 15; ++i) {
        if (ipv6[i] != 0)
            return false;
    }
    return ipv6[15] <= 1;
}

// Makes a STAMP sender to the address and port with its record, which shows the sending rate.
template <class Sender, class Destination>
void MakeStampSender(const SMyRunContext& run, Destination destination, uint16_t port)
{
    const CRukString where = CMySummaryText::Endpoint(destination, port);
    CMyStampSendSummary* record =
        new CMyStampSendSummary(CRukString::Formatted("STAMP sender to %S", &where), IsLoopback(destination));
    record->ShowSendRate(run.m_pOptions->m_rate);
    const SMySendLoad load = LoadOf(*run.m_pOptions);
    run.MakeTool(record, [&](const SMyToolContext<CMyStampSendSummary>& context) {
        return new Sender(context, destination, port, load);
    });
}

}  // namespace

void ReadStampSenderArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args)
{
    args->m_port = kStampPort;
    reader.ReadEndpointTool(args, true);
}

void CreateStampSender(const SMyRunContext& run, const SMyEndpointArgs& args)
{
    SMyEndpointArgs stamps = args;
    const uint16_t port = ToolPort(stamps.m_port);
    CRukString reason;
    if (stamps.m_host != nullptr && !LookUpSenderHost("STAMP sender", stamps.m_host, &stamps, &reason)) {
        const CRukString where = CRukString::Formatted("%s:%d", stamps.m_host, int(port));
        run.NotMade(new CMyStampSendSummary(CRukString::Formatted("STAMP sender to %S", &where), false), reason);
        return;
    }
    // The command line could not know the family of a host name.
    if (!stamps.m_ipv6 && run.m_pOptions->m_size > SMyRunOptions::kMaxSizeIPv4) {
        reason = CRukString::Formatted("STAMP sender: --size %d is more than an IPv4 datagram holds (65,507 bytes)",
                                       int(run.m_pOptions->m_size));
        const CRukString where = CMySummaryText::Endpoint(stamps.m_ip, port);
        run.NotMade(new CMyStampSendSummary(CRukString::Formatted("STAMP sender to %S", &where), false), reason);
        return;
    }
    if (stamps.m_ipv6) {
        MakeStampSender<CMyStampSend6>(run, static_cast<const uint8_t*>(stamps.m_ip6), port);
        StdOutPrintf("STAMP sender is created to send to %J:%d\n", stamps.m_ip6, stamps.m_port);
    } else {
        MakeStampSender<CMyStampSend>(run, stamps.m_ip, port);
        StdOutPrintf("STAMP sender is created to send to %I:%d\n", stamps.m_ip, stamps.m_port);
    }
}

void ReadStampReflectorArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args)
{
    args->m_port = kStampPort;
    reader.ReadEndpointTool(args, false);
}

void CreateStampReflector(const SMyRunContext& run, const SMyEndpointArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    if (args.m_ipv6) {
        const CRukString where = CMySummaryText::Endpoint(args.m_ip6, port);
        run.MakeTool(new CMyStampReflectSummary(CRukString::Formatted("STAMP reflector on %S", &where)),
                     [&](const SMyToolContext<CMyStampReflectSummary>& context) {
                         return new CMyStampReflect6(context, port, args.m_ip6);
                     });
        StdOutPrintf("STAMP reflector is created on %J:%d\n", args.m_ip6, args.m_port);
    } else {
        // As the UDP receiver, the IPv4 reflector answers on every local address.
        const CRukString where = CMySummaryText::Endpoint(uint32_t(0), port);
        run.MakeTool(
            new CMyStampReflectSummary(
                CRukString::Formatted("STAMP reflector on %S (every IPv4 address of this machine)", &where)),
            [&](const SMyToolContext<CMyStampReflectSummary>& context) { return new CMyStampReflect(context, port); });
        StdOutPrintf("STAMP reflector is created on %I:%d\n", args.m_ip, args.m_port);
    }
}

template class CMyStampSendT<CMyUdpIPv4>;
template class CMyStampSendT<CMyUdpIPv6>;
template class CMyStampReflectT<CMyUdpIPv4>;
template class CMyStampReflectT<CMyUdpIPv6>;
