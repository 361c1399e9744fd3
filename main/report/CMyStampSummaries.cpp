// The records of the STAMP tools.
#include "report/CMyStampSummaries.h"

#include "measure/MyStampPacket.h"
#include "report/CMyJsonWriter.h"
#include "report/CMySourceListReport.h"
#include "report/CMySummaryText.h"

namespace {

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
const char* const kTooLongLine = "%S datagrams too long for the buffer";

}  // namespace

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

CMyFigures CMyStampSendSummary::Figures() const
{
    const SDirections d = Directions();
    CMyFigures figures;
    figures.Count("sent", m_Sent, eMyLine, "%S packets sent")
        .Count("answered", m_Answered, eMyJoin, ", %S answered")
        .Count("reflected", d.m_Reflected, eMyJsonOnly, nullptr)
        .Count("lost_forward", d.m_ForwardLost, eMyJoin, "; lost %S forward (%S%%)", m_Sent)
        .Count("lost_backward", d.m_BackwardLost, eMyJoin, ", %S backward (%S%%)", d.m_Reflected)
        .Count("duplicated_forward", d.m_ForwardDuplicated, eMyLine, "forward %S duplicated")
        .Count("out_of_order_forward", d.m_ForwardOutOfOrder, eMyJoin, ", %S out of order")
        .Count("duplicated_backward", d.m_BackwardDuplicated, eMyJoin, "; backward %S duplicated")
        .Count("out_of_order_backward", d.m_BackwardOutOfOrder, eMyJoin, ", %S out of order")
        .Count("send_failed", m_Failed, eMyLineIfAny, "%S sends failed")
        .Count("unmatched", m_Unmatched, eMyLineIfAny, "%S answers matched no packet sent")
        .Count("from_other_senders", m_FromOthers, eMyLineIfAny, "%S datagrams from other senders")
        .Count("too_long", m_TooLong, eMyLineIfAny, kTooLongLine);
    return figures;
}

CMyFigures CMyStampSendSummary::DirectionFigures(const char* line, const SMyValueRange& delay, const CMyJitter* jitter)
{
    CMyFigures figures;
    if (delay.m_Count == 0)
        return figures.Unknown("min").Unknown("avg").Unknown("max");
    figures.SignedMilliseconds("min", delay.m_Min, eMyLine, line)
        .SignedMilliseconds("avg", delay.Average(), eMyJoin, "/%S")
        .SignedMilliseconds("max", delay.m_Max, eMyJoin, "/%S ms");
    if (jitter != nullptr && jitter->Kind() == CMyJitter::eEstimate)
        figures.Milliseconds("jitter_ms", jitter->Microseconds(), eMyJoin, ", jitter %S ms");
    return figures;
}

void CMyStampSendSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, Figures());
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
    if (m_RoundTrips.Count() == 0)
        return;
    AppendFigureLines(text, RoundTripFigures(m_RoundTrips));
    AppendFigureLines(text, DirectionFigures("forward delay min/avg/max %S", m_ForwardDelay, &m_ForwardJitter));
    AppendFigureLines(text, DirectionFigures("backward delay min/avg/max %S", m_BackwardDelay, &m_BackwardJitter));
    if (m_bOneClock)
        AppendLine(text, CRukString("one-way delays: true delays, one clock (the reflector is on this machine)"));
    else if (m_bReflectorSynchronized)
        AppendLine(text, CRukString("one-way delays: true only if this machine's clock is synchronised too (the "
                                    "reflector's is)"));
    else
        AppendLine(text, CRukString("one-way delays: they include the clocks' offset (the reflector's clock is not "
                                    "synchronised)"));
}

void CMyStampSendSummary::DirectionJson(CMyJsonWriter& json, const char* key, const SMyValueRange& delay,
                                        const CMyJitter& jitter)
{
    json.BeginObject(key);
    if (delay.m_Count == 0) {
        json.Null("delay_ms");
    } else {
        json.BeginObject("delay_ms");
        AppendFigureJson(json, DirectionFigures("", delay, nullptr));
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
    AppendFigureJson(json, Figures());
    AppendRoundTripJson(json, m_RoundTrips);
    DirectionJson(json, "forward", m_ForwardDelay, m_ForwardJitter);
    DirectionJson(json, "backward", m_BackwardDelay, m_BackwardJitter);
    json.String("clocks", ClockKind());
    m_Span.Json(json);
}

// ---- Reflector ------------------------------------------------------------------------------

CMyStampReflectSummary::CMyStampReflectSummary(const CRukString& title) : CMyToolSummary(title) {}

CMyStampReflectSummary::~CMyStampReflectSummary() = default;

CMyFigures CMyStampReflectSummary::Figures() const
{
    CMyFigures figures;
    figures.Count("reflected", m_Reflected, eMyLine, "%S test packets reflected")
        .Count("sessions", m_Sessions, eMyJoin, ", %S sessions")
        .Count("stateless", m_Stateless, eMyLineIfAny, "%S packets answered without state (too many sessions)")
        .Count("reply_failed", m_ReplyFailed, eMyLineIfAny, "%S answers could not be sent")
        .Count("too_short", m_TooShort, eMyLineIfAny, "%S datagrams too short for STAMP, not answered")
        .Count("too_long", m_TooLong, eMyLineIfAny, kTooLongLine)
        .Count("ttl_unknown", m_TtlUnknown, eMyLineIfAny,
               "%S packets with a TTL that could not be read, answered with TTL 0");
    return figures;
}

void CMyStampReflectSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, Figures());
    AppendSourceLines(text, m_Sources);
}

void CMyStampReflectSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, Figures());
    AppendSourceJson(json, m_Sources);
}

SMyCheckedFigures CMyStampSendSummary::Checked() const
{
    SMyCheckedFigures figures = SenderFigures(m_Sent, m_Answered, m_RoundTrips);
    for (const CMyJitter* jitter : {&m_ForwardJitter, &m_BackwardJitter}) {
        if (jitter->Kind() != CMyJitter::eNone)
            figures.AddJitter(jitter->Microseconds());
    }
    return figures;
}

SMyCheckedFigures CMyStampReflectSummary::Checked() const
{
    return SourceFigures(m_Sources);
}
