// The records of the STAMP tools: what the Session-Sender got reflected (CMyStampSendSummary)
// and what the Session-Reflector answered (CMyStampReflectSummary).
//
// The sender tells the two directions apart by the reflector's own sequence numbers: a stateful
// reflector numbers the packets it received from this session 0, 1, 2, ... in the order they
// arrived, so the highest number answered says how many arrived (the packets lost on the way
// there are the rest of those sent), and the numbers missing below it are answers lost on the
// way back. The sender's numbers taken in the reflector's order show the forward duplicates and
// reordering; the reflector's numbers in the order the answers arrived show the backward ones.
// Answers lost after the last one that arrived cannot be told from packets lost on the way
// there, and count as forward losses.
//
// Each answer gives four times: T1 when the packet left, T2 when the reflector received it, T3
// when the answer left and T4 when it arrived. The round trip is (T4 - T1) - (T3 - T2), without
// the time the packet spent in the reflector; the forward delay is T2 - T1, the backward delay
// T4 - T3, each with its jitter (RFC 3550's estimate). The one-way figures are true delays only
// when the two clocks agree: when the reflector is on this machine (one clock), or when both are
// synchronised.
// Thread rule: as CMyToolSummary.
#pragma once

#include "measure/CMyJitter.h"
#include "measure/CMyRoundTrips.h"
#include "measure/CMySequenceTracker.h"
#include "measure/CMySourceList.h"
#include "report/CMyDatagramSummaries.h"
#include "report/CMyToolSummary.h"
#include "report/MyFigures.h"

#include "containers/CRukPtr.h"

#include <cstdint>

struct SMyStampReflected;

class CMyStampSendSummary : public CMyToolSummary {
public:
    // oneClock: the reflector is on this machine (its address is a loopback one), so that the
    // one-way figures are true whatever the clock says.
    CMyStampSendSummary(const CRukString& title, bool oneClock);
    ~CMyStampSendSummary() override;
    // The packet numbered sequence, of length bytes, left at time now (absolute microseconds).
    void Sent(uint32_t sequence, int64_t now, int length);
    // The packet numbered sequence could not be sent.
    void SendFailed(uint32_t sequence);
    // A datagram of length bytes arrived at time now (absolute microseconds) from the
    // destination's address and port: an answer when it is a reflector packet of a packet sent.
    void Answered(const uint8_t* data, int length, int64_t now);
    void FromOtherSender() { ++m_FromOthers; }
    void TooLong() { ++m_TooLong; }
    // Adds the line of the sending rate to the summary, with the rate asked for (bits a second, 0
    // for none).
    void ShowSendRate(int64_t askedRate = 0)
    {
        m_bShowRate = true;
        m_Span.m_AskedRate = askedRate;
    }

    int64_t SentCount() const { return m_Sent; }
    // Packets sent that got at least one answer.
    int64_t AnsweredCount() const { return m_Answered; }

    // The figures of the two directions.
    struct SDirections {
        int64_t m_ForwardLost;
        int64_t m_BackwardLost;
        int64_t m_ForwardDuplicated;
        int64_t m_BackwardDuplicated;
        int64_t m_ForwardOutOfOrder;
        int64_t m_BackwardOutOfOrder;
        // Packets the reflector says it received (its highest number + 1).
        int64_t m_Reflected;
    };
    SDirections Directions() const;
    // The packets without an answer, the round trips and the jitter of either direction.
    SMyCheckedFigures Checked() const override;

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "stamp-sender"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;

private:
    // What became of one of the sender's numbers.
    enum { eSent = 1, eFailed = 2, eAnswered = 4 };
    // The state byte of sequence, made (with those below it) when missing; null when no memory
    // is left.
    uint8_t* State(uint32_t sequence);
    // How the one-way figures may be read: "one-clock", "reflector-synchronised" or
    // "not-synchronised".
    const char* ClockKind() const;
    // The record's counts, in the order both renderings give them.
    CMyFigures Figures() const;
    // The figures of a direction: its delays (line: "forward delay min/avg/max %S"), and with
    // jitter its jitter on the same line.
    static CMyFigures DirectionFigures(const char* line, const SMyValueRange& delay, const CMyJitter* jitter);
    // The JSON object key of a direction: {"delay_ms": {...}, "jitter_ms"}.
    static void DirectionJson(CMyJsonWriter& json, const char* key, const SMyValueRange& delay,
                              const CMyJitter& jitter);

    bool m_bOneClock;
    // The state of the numbers 0 to m_Numbers - 1.
    CRukPtrAE<uint8_t> m_States;
    uint32_t m_Numbers = 0;
    // For each reflector number below m_ReflectorNumbers: the sender's number it answered, plus
    // 1; 0 for none arrived.
    CRukPtrAE<uint32_t> m_ByReflector;
    uint32_t m_ReflectorNumbers = 0;
    // The reflector's numbers in the order their answers arrived.
    CMySequenceTracker m_Backward;
    int64_t m_Sent = 0;
    int64_t m_Failed = 0;
    int64_t m_Answered = 0;
    // Answers that match no packet sent, or whose reflector number is too far off to track.
    int64_t m_Unmatched = 0;
    int64_t m_FromOthers = 0;
    int64_t m_TooLong = 0;
    // Whether every answer said the reflector's clock is synchronised.
    bool m_bReflectorSynchronized = true;
    CMyRoundTrips m_RoundTrips;
    SMyValueRange m_ForwardDelay;
    SMyValueRange m_BackwardDelay;
    CMyJitter m_ForwardJitter;
    CMyJitter m_BackwardJitter;
    SMySendSpan m_Span;
    bool m_bShowRate = false;
};

class CMyStampReflectSummary : public CMyToolSummary {
public:
    explicit CMyStampReflectSummary(const CRukString& title);
    ~CMyStampReflectSummary() override;
    // A test packet of length bytes arrived from the address and port at time now and was
    // answered (sent: the answer left).
    template <class Address>
    void Reflected(const Address& from, uint16_t port, const void* data, int length, int64_t now, bool sent)
    {
        m_Sources.Received(SMySourceAddress::Of(from, port), data, length, now);
        ++(sent ? m_Reflected : m_ReplyFailed);
    }
    // A session (sender address, port and session identifier) was seen for the first time.
    void NewSession() { ++m_Sessions; }
    // A packet of a session the table of sessions had no room for was answered without state:
    // with its own sequence number.
    void AnsweredStateless() { ++m_Stateless; }
    // A datagram shorter than a STAMP packet, not answered.
    void TooShort() { ++m_TooShort; }
    void TooLong() { ++m_TooLong; }
    // The TTL of a packet could not be read (the answer carries 0).
    void TtlUnknown() { ++m_TtlUnknown; }
    int64_t ReflectedCount() const { return m_Reflected; }
    SMyCheckedFigures Checked() const override;

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "stamp-reflector"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;

private:
    // The record's counts, in the order both renderings give them.
    CMyFigures Figures() const;

    CMySourceList m_Sources;
    int64_t m_Reflected = 0;
    int64_t m_ReplyFailed = 0;
    int64_t m_Sessions = 0;
    int64_t m_Stateless = 0;
    int64_t m_TooShort = 0;
    int64_t m_TooLong = 0;
    int64_t m_TtlUnknown = 0;
};
