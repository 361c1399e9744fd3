// The STAMP Session-Sender and Session-Reflector.
#include "CMyStampTools.h"

#include "CMyStampSummaries.h"
#include "MyStampPacket.h"

#include "RukRun.h"
#include "StdOutPrintf.h"

#include "Errors/XTOOErrors.h"
#include "threads/RukClock.h"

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
CMyStampSendT<Family>::CMyStampSendT(CRukFdSockets* registry, const Address& destination, uint16_t port,
                                     const SMySendLoad& load, BindAddress... any)
    : CRukUdpServer(registry, 0, any...),
      m_Destination(destination),
      m_Port(port),
      m_Size(load.m_Size > kStampPacketSize ? load.m_Size : kStampPacketSize),
      m_CloseTimer(registry, this, 0),
      m_SendTimer(registry, this, 1),
      m_ProgressTimer(registry, this, 2),
      m_pPacket(new uint8_t[size_t(m_Size > kStampPacketSize ? m_Size : kStampPacketSize)])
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
    TakeWaitingDatagrams(
        *this, kMaxDatagram, [&](int i) { return m_Room.At(i); },
        [&](char* buffer, int length) {
            if (m_pSummary == nullptr)
                return;
            if (Family::SourcePort(*this) == m_Port && Family::IsSame(Family::SourceAddress(*this), expected))
                m_pSummary->Answered(reinterpret_cast<const uint8_t*>(buffer), length, m_TimeStamps[2]);
            else
                m_pSummary->FromOtherSender();
        },
        [&] {
            if (m_pSummary != nullptr)
                m_pSummary->TooLong();
            return true;
        });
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
                if (m_pSummary != nullptr)
                    m_pSummary->Sent(sequence, stamp, m_Size);
            } catch (XTOOSockErr& error) {
                if (m_pSummary != nullptr)
                    m_pSummary->SendFailed(sequence);
                m_pPacer->ReportFailure(error.GetText());
            }
            return true;
        });
    if (next == CMySendPacer::eAllSent && !m_CloseTimer.IsRunning()) {
        m_SendTimer.Stop();
        m_CloseTimer.Start(kAnswerWait, 1);
        if (m_Delivered == 0)
            NoteToolFailure();
    }
    return CMySendPacer::WriteMode(next, m_pSockets);
}

template <class Family>
void CMyStampSendT<Family>::ShowProgress()
{
    const int64_t answered = m_pSummary != nullptr ? m_pSummary->AnsweredCount() : 0;
    if (m_Delivered == m_ShownSent && answered == m_ShownAnswered)
        return;
    StdOutPrintf("%s\n", SendProgress(m_Delivered, answered).Text());
    m_ShownSent = m_Delivered;
    m_ShownAnswered = answered;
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

CMyStampSend::CMyStampSend(CRukFdSockets* registry, uint32_t destination, uint16_t port, const SMySendLoad& load)
    : CMyStampSendT(registry, destination, port, load)
{
}

CMyStampSend6::CMyStampSend6(CRukFdSockets* registry, const uint8_t* destination, uint16_t port,
                             const SMySendLoad& load)
    : CMyStampSendT(
          registry,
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
CMyStampReflectT<Family>::CMyStampReflectT(CRukFdSockets* registry, uint16_t port, BindAddress... address)
    : CRukUdpServer(registry, port, address...),
      m_StatTimer(registry, this, 1),
      m_Sessions(64),
      m_pBuffer(new uint8_t[kMaxDatagram + 1]),
      m_pAnswer(new uint8_t[kMaxDatagram + 1])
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
    const int length = RecvFromWithTtl(m_pBuffer.get(), kMaxDatagram, &ttl);
    if (length == eNothingWaiting)
        return false;
    if (length == eTooLong) {
        if (m_pSummary != nullptr)
            m_pSummary->TooLong();
        return true;
    }
    const int64_t received = GetAbsTime();
    SMyStampTest test;
    if (!DecodeStampTest(m_pBuffer.get(), length, &test)) {
        if (m_pSummary != nullptr)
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
    if (ttl < 0 && m_pSummary != nullptr)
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
    if (m_pSummary != nullptr)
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
            if (m_pSummary != nullptr)
                m_pSummary->AnsweredStateless();
            return sequence;
        }
        if (m_pSummary != nullptr)
            m_pSummary->NewSession();
    } else if (sequence == 0 && now - state->m_Last >= kSessionRestartPause) {
        // The sender has started a new session from the same address and port.
        state->m_Next = 0;
        if (m_pSummary != nullptr)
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

CMyStampReflect::CMyStampReflect(CRukFdSockets* registry, uint16_t port) : CMyStampReflectT(registry, port) {}

CMyStampReflect6::CMyStampReflect6(CRukFdSockets* registry, uint16_t port, const uint8_t* address)
    : CMyStampReflectT(registry, port, address)
{
}

template class CMyStampSendT<CMyUdpIPv4>;
template class CMyStampSendT<CMyUdpIPv6>;
template class CMyStampReflectT<CMyUdpIPv4>;
template class CMyStampReflectT<CMyUdpIPv6>;
