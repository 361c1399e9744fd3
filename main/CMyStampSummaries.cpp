// The records of the STAMP tools.
#include "CMyStampSummaries.h"

#include "CMyJsonWriter.h"
#include "CMySummaryText.h"
#include "MyStampPacket.h"

namespace {

// Microseconds as signed milliseconds with three decimals: "0.081", "-1.250".
CRukString SignedMilliseconds(int64_t microseconds)
{
    if (microseconds >= 0)
        return CMySummaryText::Milliseconds(microseconds);
    return CRukString("-") + CMySummaryText::Milliseconds(-microseconds);
}

// Makes array hold at least count elements, the new ones zero; false when it cannot grow.
template <class T>
bool GrowZeroed(CRukPtrAE<T>& array, uint32_t* count, uint32_t needed)
{
    while (*count < needed) {
        T& fresh = array.GetAt(uint64_t(*count));
        if (uint64_t(*count) >= array.Count())
            return false;  // the array could not grow: GetAt gave its stand-in element
        fresh = T(0);
        ++*count;
    }
    return true;
}

// The line of datagrams that did not fit the receive buffer.
CRukString TooLongLine(int64_t datagrams)
{
    return CRukString::Formatted("%,D datagrams too long for the buffer", datagrams);
}

}  // namespace

void SMyDelayFigures::Add(int64_t microseconds)
{
    if (m_Count == 0 || microseconds < m_Min)
        m_Min = microseconds;
    if (m_Count == 0 || microseconds > m_Max)
        m_Max = microseconds;
    m_Sum += microseconds;
    ++m_Count;
}

int64_t SMyDelayFigures::Average() const
{
    if (m_Count == 0)
        return 0;
    return m_Sum >= 0 ? (m_Sum + m_Count / 2) / m_Count : -((-m_Sum + m_Count / 2) / m_Count);
}

// ---- Sender ---------------------------------------------------------------------------------

CMyStampSendSummary::CMyStampSendSummary(const CRukString& title, bool oneClock)
    : CMyToolSummary(title), m_bOneClock(oneClock), m_States(0, -1), m_ByReflector(0, -1)
{
}

CMyStampSendSummary::~CMyStampSendSummary() = default;

uint8_t* CMyStampSendSummary::State(uint32_t sequence)
{
    if (!GrowZeroed(m_States, &m_Numbers, sequence + 1))
        return nullptr;
    return &m_States[size_t(sequence)];
}

void CMyStampSendSummary::Sent(uint32_t sequence, int64_t now, int length)
{
    uint8_t* state = State(sequence);
    if (state == nullptr || *state != 0)
        return;
    *state = eSent;
    ++m_Sent;
    m_Span.Sent(now, length);
}

void CMyStampSendSummary::SendFailed(uint32_t sequence)
{
    uint8_t* state = State(sequence);
    if (state == nullptr || *state != 0)
        return;
    *state = eFailed;
    ++m_Failed;
}

void CMyStampSendSummary::Answered(const uint8_t* data, int length, int64_t now)
{
    SMyStampReflected reflected;
    if (!DecodeStampReflected(data, length, &reflected) || reflected.m_SenderSequence >= m_Numbers ||
        (m_States[size_t(reflected.m_SenderSequence)] & eSent) == 0) {
        ++m_Unmatched;
        return;
    }
    // A stateful reflector numbers from 0 and at most once per packet that reached it; a number
    // far beyond the packets sent is no answer this record can place.
    const uint64_t reflectorNumber = reflected.m_Sequence;
    if (reflectorNumber >= 2 * uint64_t(m_Numbers) + 1024 ||
        !GrowZeroed(m_ByReflector, &m_ReflectorNumbers, uint32_t(reflectorNumber + 1))) {
        ++m_Unmatched;
        return;
    }
    m_Backward.Add(reflectorNumber, 0);
    uint32_t& answered = m_ByReflector[size_t(reflectorNumber)];
    // The same answer again: a duplicate on the way back, which the tracker has counted.
    if (answered != 0)
        return;
    answered = reflected.m_SenderSequence + 1;

    const SMyStampErrorEstimate own = SMyStampErrorEstimate::Decode(reflected.m_SenderErrorEstimate);
    const SMyStampErrorEstimate theirs = SMyStampErrorEstimate::Decode(reflected.m_ErrorEstimate);
    if (!theirs.m_Synchronized)
        m_bReflectorSynchronized = false;
    const int64_t t1 = reflected.m_SenderTime.Microseconds(own.m_Ptp);
    const int64_t t2 = reflected.m_ReceiveTime.Microseconds(theirs.m_Ptp);
    const int64_t t3 = reflected.m_Time.Microseconds(theirs.m_Ptp);
    const int64_t t4 = now;
    // The time in the reflector, on its own clock; a reflector whose answer seems to leave before
    // the packet arrived has spent none.
    const int64_t inReflector = t3 > t2 ? t3 - t2 : 0;
    m_ForwardDelay.Add(t2 - t1);
    m_BackwardDelay.Add(t4 - t3);
    m_ForwardJitter.Add(t2, t1);
    m_BackwardJitter.Add(t4, t3);
    uint8_t& state = m_States[size_t(reflected.m_SenderSequence)];
    if ((state & eAnswered) == 0) {
        state |= eAnswered;
        ++m_Answered;
        const int64_t roundTrip = t4 - t1 - inReflector;
        m_RoundTrips.Add(roundTrip > 0 ? roundTrip : 0);
    }
}

CMyStampSendSummary::SDirections CMyStampSendSummary::Directions() const
{
    SDirections d = {};
    d.m_Reflected = m_Backward.IsEmpty() ? 0 : int64_t(m_Backward.Highest()) + 1;
    // The sender's numbers in the order the reflector received them.
    CMySequenceTracker forward;
    for (uint32_t i = 0; i < m_ReflectorNumbers; ++i) {
        const uint32_t answered = m_ByReflector[size_t(i)];
        if (answered != 0)
            forward.Add(answered - 1, 0);
    }
    d.m_ForwardDuplicated = forward.Duplicated();
    d.m_ForwardOutOfOrder = forward.OutOfOrder();
    const int64_t arrived = d.m_Reflected - d.m_ForwardDuplicated;
    d.m_ForwardLost = m_Sent > arrived ? m_Sent - arrived : 0;
    d.m_BackwardLost = d.m_Reflected - m_Backward.Distinct();
    d.m_BackwardDuplicated = m_Backward.Duplicated();
    d.m_BackwardOutOfOrder = m_Backward.OutOfOrder();
    return d;
}

const char* CMyStampSendSummary::ClockKind() const
{
    if (m_bOneClock)
        return "one-clock";
    return m_Answered > 0 && m_bReflectorSynchronized ? "reflector-synchronised" : "not-synchronised";
}

CRukString CMyStampSendSummary::DelayLine(const char* direction, const SMyDelayFigures& delay, const CMyJitter& jitter)
{
    const CRukString min = SignedMilliseconds(delay.m_Min);
    const CRukString avg = SignedMilliseconds(delay.Average());
    const CRukString max = SignedMilliseconds(delay.m_Max);
    CRukString line = CRukString::Formatted("%s delay min/avg/max %S/%S/%S ms", direction, &min, &avg, &max);
    if (jitter.Kind() == CMyJitter::eEstimate) {
        const CRukString value = CMySummaryText::Milliseconds(jitter.Microseconds());
        line = line + CRukString::Formatted(", jitter %S ms", &value);
    }
    return line;
}

void CMyStampSendSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    const SDirections d = Directions();
    const CRukString forwardLost = CMySummaryText::Percent(d.m_ForwardLost, m_Sent);
    const CRukString backwardLost = CMySummaryText::Percent(d.m_BackwardLost, d.m_Reflected);
    AppendLine(text, CRukString::Formatted("%,D packets sent, %,D answered; lost %,D forward (%S%%), %,D backward "
                                           "(%S%%)",
                                           m_Sent, m_Answered, d.m_ForwardLost, &forwardLost, d.m_BackwardLost,
                                           &backwardLost));
    AppendLine(text, CRukString::Formatted("forward %,D duplicated, %,D out of order; backward %,D duplicated, %,D "
                                           "out of order",
                                           d.m_ForwardDuplicated, d.m_ForwardOutOfOrder, d.m_BackwardDuplicated,
                                           d.m_BackwardOutOfOrder));
    if (m_Failed > 0)
        AppendLine(text, CRukString::Formatted("%,D sends failed", m_Failed));
    if (m_Unmatched > 0)
        AppendLine(text, CRukString::Formatted("%,D answers matched no packet sent", m_Unmatched));
    if (m_FromOthers > 0)
        AppendLine(text, CRukString::Formatted("%,D datagrams from other senders", m_FromOthers));
    if (m_TooLong > 0)
        AppendLine(text, TooLongLine(m_TooLong));
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
    if (m_RoundTrips.Count() == 0)
        return;
    AppendLine(text, RoundTripLine(m_RoundTrips.Figures()));
    AppendLine(text, DelayLine("forward", m_ForwardDelay, m_ForwardJitter));
    AppendLine(text, DelayLine("backward", m_BackwardDelay, m_BackwardJitter));
    if (m_bOneClock)
        AppendLine(text, CRukString("one-way delays: true delays, one clock (the reflector is on this machine)"));
    else if (m_bReflectorSynchronized)
        AppendLine(text, CRukString("one-way delays: true only if this machine's clock is synchronised too (the "
                                    "reflector's is)"));
    else
        AppendLine(text, CRukString("one-way delays: they include the clocks' offset (the reflector's clock is not "
                                    "synchronised)"));
}

void CMyStampSendSummary::DelayJson(CMyJsonWriter& json, const char* key, const SMyDelayFigures& delay,
                                    const CMyJitter& jitter)
{
    json.BeginObject(key);
    if (delay.m_Count == 0) {
        json.Null("delay_ms");
    } else {
        json.BeginObject("delay_ms");
        json.Milliseconds("min", delay.m_Min);
        json.Milliseconds("avg", delay.Average());
        json.Milliseconds("max", delay.m_Max);
        json.EndObject();
    }
    if (jitter.Kind() == CMyJitter::eEstimate)
        json.Milliseconds("jitter_ms", jitter.Microseconds());
    else
        json.Null("jitter_ms");
    json.EndObject();
}

void CMyStampSendSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    const SDirections d = Directions();
    json.Number("sent", m_Sent);
    json.Number("answered", m_Answered);
    json.Number("reflected", d.m_Reflected);
    json.Number("lost_forward", d.m_ForwardLost);
    json.Number("lost_backward", d.m_BackwardLost);
    json.Number("duplicated_forward", d.m_ForwardDuplicated);
    json.Number("duplicated_backward", d.m_BackwardDuplicated);
    json.Number("out_of_order_forward", d.m_ForwardOutOfOrder);
    json.Number("out_of_order_backward", d.m_BackwardOutOfOrder);
    json.Number("send_failed", m_Failed);
    json.Number("unmatched", m_Unmatched);
    json.Number("from_other_senders", m_FromOthers);
    json.Number("too_long", m_TooLong);
    RoundTripJson(json, m_RoundTrips);
    DelayJson(json, "forward", m_ForwardDelay, m_ForwardJitter);
    DelayJson(json, "backward", m_BackwardDelay, m_BackwardJitter);
    json.String("clocks", ClockKind());
    m_Span.Json(json);
}

// ---- Reflector ------------------------------------------------------------------------------

CMyStampReflectSummary::CMyStampReflectSummary(const CRukString& title) : CMyToolSummary(title) {}

CMyStampReflectSummary::~CMyStampReflectSummary() = default;

void CMyStampReflectSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Sources.IsEmpty() && m_TooLong == 0)
        AppendLine(text, CRukString("no test packets received"));
    else
        AppendLine(text, CRukString::Formatted("%,D test packets reflected, %,D sessions", m_Reflected, m_Sessions));
    if (m_Stateless > 0)
        AppendLine(text, CRukString::Formatted("%,D packets answered without state (too many sessions)", m_Stateless));
    if (m_ReplyFailed > 0)
        AppendLine(text, CRukString::Formatted("%,D answers could not be sent", m_ReplyFailed));
    if (m_TooShort > 0)
        AppendLine(text, CRukString::Formatted("%,D datagrams too short for STAMP, not answered", m_TooShort));
    if (m_TooLong > 0)
        AppendLine(text, TooLongLine(m_TooLong));
    if (m_TtlUnknown > 0)
        AppendLine(text, CRukString::Formatted("%,D packets with a TTL that could not be read, answered with TTL 0",
                                               m_TtlUnknown));
    m_Sources.AppendLines(text);
}

void CMyStampReflectSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.Number("reflected", m_Reflected);
    json.Number("sessions", m_Sessions);
    json.Number("stateless", m_Stateless);
    json.Number("reply_failed", m_ReplyFailed);
    json.Number("too_short", m_TooShort);
    json.Number("too_long", m_TooLong);
    json.Number("ttl_unknown", m_TtlUnknown);
    m_Sources.AppendJson(json);
}
