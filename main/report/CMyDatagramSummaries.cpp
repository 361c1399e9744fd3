// The records of the datagram tools.
#include "report/CMyDatagramSummaries.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySourceListReport.h"
#include "report/CMySummaryText.h"
#include "report/MyFigures.h"

#include "threads/RukClock.h"

namespace {

// The line of datagrams that did not fit the receive buffer. Standard output does not show them.
const char* const kTooLongLine = "%S datagrams too long for the buffer, not printed";

}  // namespace

// ---- Sending rate ---------------------------------------------------------------------------

void SMySendSpan::Sent(int64_t now, int length)
{
    if (m_Datagrams == 0)
        m_First = now;
    else
        m_BytesBeforeLast += m_LastLength;
    m_Last = now;
    m_LastLength = length;
    ++m_Datagrams;
}

CRukString SMySendSpan::Line() const
{
    if (m_Datagrams < 2)
        return CRukString();
    const int64_t took = Took();
    const CRukString seconds = CMySummaryText::Seconds(took);
    const CRukString perSecond = CMySummaryText::PerSecondText(PerSecond());
    const CRukString rate = CMySummaryText::Rate(m_BytesBeforeLast, took);
    CRukString line = CRukString::Formatted("sending took %S s, %S datagrams/s, %S", &seconds, &perSecond, &rate);
    const int64_t bits = BitsPerSecond();
    if (m_AskedRate > 0 && bits < m_AskedRate / 100 * 95 + m_AskedRate % 100 * 95 / 100) {
        const CRukString asked = CMySummaryText::BitRate(m_AskedRate);
        const CRukString sent = CMySummaryText::BitRate(bits);
        line = line + CRukString::Formatted("; asked %S, sent %S", &asked, &sent);
    }
    return line;
}

int64_t SMySendSpan::BitsPerSecond() const
{
    return int64_t(MulDiv64(uint64_t(m_BytesBeforeLast) * 8, 1000000, uint64_t(Took())));
}

// Datagrams 2 to N left in the time from the first to the last.
int64_t SMySendSpan::PerSecond() const
{
    return CMySummaryText::PerSecond(m_Datagrams - 1, Took());
}

void SMySendSpan::Json(CMyJsonWriter& json) const
{
    if (m_Datagrams < 2) {
        json.Null("sending");
        return;
    }
    json.BeginObject("sending");
    json.Seconds("seconds", Took());
    json.PerSecond("datagrams_per_s", PerSecond());
    json.PerSecond("bytes_per_s", CMySummaryText::PerSecond(m_BytesBeforeLast, Took()));
    json.Number("bits_per_s", BitsPerSecond());
    if (m_AskedRate > 0)
        json.Number("asked_bits_per_s", m_AskedRate);
    else
        json.Null("asked_bits_per_s");
    json.EndObject();
}

// ---- UDP sender -----------------------------------------------------------------------------

CMyEchoSummary::CMyEchoSummary(const CRukString& title) : CMyToolSummary(title), m_ByNumber(0, -1) {}

CMyEchoSummary::SNumber* CMyEchoSummary::Record(int32_t number)
{
    if (number < 0)
        return nullptr;
    while (m_Numbers <= number) {
        SNumber& fresh = m_ByNumber.GetAt(uint64_t(m_Numbers));
        if (uint64_t(m_Numbers) >= m_ByNumber.Count())
            return nullptr;  // the array could not grow: GetAt gave its stand-in element
        fresh = SNumber{0, 0, 0};
        ++m_Numbers;
    }
    return &m_ByNumber[size_t(number)];
}

void CMyEchoSummary::Sent(int32_t number, int64_t now, int length)
{
    SNumber* record = Record(number);
    if (record == nullptr || record->m_State != 0)
        return;
    record->m_State = 1;
    record->m_SentAt = uint64_t(now);
    ++m_Sent;
    m_BytesSent += length;
    m_Span.Sent(now, length);
}

void CMyEchoSummary::SendFailed(int32_t number)
{
    SNumber* record = Record(number);
    if (record == nullptr || record->m_State != 0)
        return;
    record->m_State = 2;
    ++m_Failed;
}

void CMyEchoSummary::Answered(const void* data, int length, int64_t now)
{
    uint64_t number = 0;
    if (!CMySequenceTracker::ParseNumber(data, length, &number) || number >= uint64_t(m_Numbers) ||
        m_ByNumber[size_t(number)].m_State != 1) {
        ++m_Unmatched;
        return;
    }
    SNumber& record = m_ByNumber[size_t(number)];
    if (record.m_Answered) {
        ++m_Duplicated;
        return;
    }
    record.m_Answered = 1;
    m_RoundTrips.Add(now - int64_t(record.m_SentAt));
    ++m_Answered;
    m_BytesAnswered += length;
}

CMyFigures CMyEchoSummary::Figures() const
{
    CMyFigures figures;
    figures.Count("sent", m_Sent, eMyLine, "%S datagrams sent")
        .Count("answered", m_Answered, eMyJoin, ", %S answered")
        .Count("lost", m_Sent - m_Answered, eMyJoin, ", %S lost (%S%%)", m_Sent)
        .Count("duplicated", m_Duplicated, eMyJoin, ", %S duplicated")
        .Count("send_failed", m_Failed, eMyLineIfAny, "%S sends failed")
        .Count("unmatched", m_Unmatched, eMyLineIfAny, "%S answers matched no datagram sent")
        .Count("from_other_senders", m_FromOthers, eMyLineIfAny, "%S datagrams from other senders")
        .Count("too_long", m_TooLong, eMyLineIfAny, kTooLongLine);
    return figures;
}

SMyCheckedFigures CMyEchoSummary::Checked() const
{
    return SenderFigures(m_Sent, m_Answered, m_RoundTrips);
}

SMyCheckedFigures SenderFigures(int64_t sent, int64_t answered, const CMyRoundTrips& trips)
{
    SMyCheckedFigures figures;
    figures.m_Lost = sent - answered;
    figures.m_Expected = sent;
    if (trips.Count() > 0) {
        figures.m_HasRtt = true;
        figures.m_RttP99 = trips.Figures().m_P99;
    }
    return figures;
}

SMyCheckedFigures SourceFigures(const CMySourceList& sources)
{
    SMyCheckedFigures figures;
    for (const CMySourceList::SSource* source = sources.First(); source != nullptr; source = sources.Next(source)) {
        if (source->m_pNumbers != nullptr && !source->m_pNumbers->IsEmpty()) {
            figures.m_Lost += source->m_pNumbers->Lost();
            figures.m_Expected += source->m_pNumbers->Expected();
        }
        if (source->m_Jitter.Kind() != CMyJitter::eNone)
            figures.AddJitter(source->m_Jitter.Microseconds());
    }
    return figures;
}

CMyFigures CMyEchoSummary::SizeFigures() const
{
    CMyFigures figures;
    figures.Count("bytes_sent", m_BytesSent, eMyLine, "%S bytes sent")
        .Count("bytes_answered", m_BytesAnswered, eMyJoin, ", %S bytes answered");
    return figures;
}

CMyFigures CMyEchoSummary::RoundTripFigures() const
{
    return ::RoundTripFigures(m_RoundTrips);
}

CMyFigures RoundTripFigures(const CMyRoundTrips& trips)
{
    const SMyRoundTripFigures rtt = trips.Figures();
    CMyFigures figures;
    figures.Milliseconds("min", rtt.m_Min, eMyLine, "round-trip min/avg/max/p50/p90/p99 %S")
        .Milliseconds("avg", rtt.m_Average, eMyJoin, "/%S")
        .Milliseconds("max", rtt.m_Max, eMyJoin, "/%S")
        .Milliseconds("p50", rtt.m_P50, eMyJoin, "/%S")
        .Milliseconds("p90", rtt.m_P90, eMyJoin, "/%S")
        .Milliseconds("p99", rtt.m_P99, eMyJoin, "/%S ms");
    return figures;
}

void CMyEchoSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, Figures());
    // Under the load options the datagrams have a size of their own, which the answers may not
    // carry back.
    if (m_bShowRate)
        AppendFigureLines(text, SizeFigures());
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
    if (m_RoundTrips.Count() > 0)
        AppendFigureLines(text, RoundTripFigures());
}

void CMyEchoSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, Figures());
    AppendFigureJson(json, SizeFigures());
    AppendRoundTripJson(json, m_RoundTrips);
    m_Span.Json(json);
}

void AppendRoundTripJson(CMyJsonWriter& json, const CMyRoundTrips& trips)
{
    if (trips.Count() == 0) {
        json.Null("rtt_ms");
        return;
    }
    json.BeginObject("rtt_ms");
    AppendFigureJson(json, RoundTripFigures(trips));
    json.EndObject();
}

// ---- Receivers ------------------------------------------------------------------------------

CMyReceiveSummary::CMyReceiveSummary(const CRukString& title, bool multicast)
    : CMyToolSummary(title), m_bMulticast(multicast)
{
}

CMyFigures CMyReceiveSummary::Figures() const
{
    CMyFigures figures;
    figures.Count("too_long", m_TooLong, eMyLineIfAny, kTooLongLine);
    return figures;
}

void CMyReceiveSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendSourceJson(json, m_Sources);
    AppendFigureJson(json, Figures());
}

CMyReceiveSummary::~CMyReceiveSummary() = default;

void CMyReceiveSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Sources.IsEmpty() && m_TooLong == 0)
        AppendLine(text, CRukString("no datagrams received"));
    AppendSourceLines(text, m_Sources);
    AppendFigureLines(text, Figures());
}

// ---- Multicast sender -----------------------------------------------------------------------

CMySendSummary::CMySendSummary(const CRukString& title) : CMyToolSummary(title) {}

CMyFigures CMySendSummary::Figures() const
{
    CMyFigures figures;
    figures.Count("sent", m_Sent, eMyLine, "%S datagrams sent")
        .Count("send_failed", m_Failed, eMyJoin, ", %S sends failed");
    return figures;
}

void CMySendSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, Figures());
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
}

void CMySendSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, Figures());
    m_Span.Json(json);
}

// ---- Relay ----------------------------------------------------------------------------------

CMyRelaySummary::CMyRelaySummary(const CRukString& title) : CMyToolSummary(title), m_Destinations(0, -1) {}

void CMyRelaySummary::AddDestination(uint16_t port)
{
    SDestination& destination = m_Destinations.GetAt(uint64_t(m_DestinationCount));
    if (uint64_t(m_DestinationCount) >= m_Destinations.Count())
        return;  // no memory: the destination goes unlisted
    destination = SDestination{port, 0, 0};
    ++m_DestinationCount;
}

void CMyRelaySummary::Copied(uint16_t port, bool ok)
{
    for (int32_t i = 0; i < m_DestinationCount; ++i) {
        SDestination& destination = m_Destinations[size_t(i)];
        if (destination.m_Port == port) {
            ++(ok ? destination.m_Sent : destination.m_Failed);
            return;
        }
    }
}

CMyFigures CMyRelaySummary::Figures() const
{
    CMyFigures figures;
    figures.Count("received_datagrams", m_Datagrams, eMyLine, "received %S datagrams")
        .Count("received_bytes", m_Bytes, eMyJoin, ", %S bytes");
    return figures;
}

CMyFigures CMyRelaySummary::DestinationFigures(const SDestination& destination)
{
    CMyFigures figures;
    figures.Number("port", destination.m_Port, eMyLine, "to port %S")
        .Count("sent", destination.m_Sent, eMyJoin, ": %S copies sent")
        .Count("failed", destination.m_Failed, eMyJoin, ", %S failed");
    return figures;
}

void CMyRelaySummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, Figures());
    AppendSourceLines(text, m_Sources);
    for (int32_t i = 0; i < m_DestinationCount; ++i)
        AppendFigureLines(text, DestinationFigures(m_Destinations[size_t(i)]));
}

void CMyRelaySummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, Figures());
    AppendSourceJson(json, m_Sources);
    json.BeginArray("destinations");
    for (int32_t i = 0; i < m_DestinationCount; ++i) {
        json.BeginObject();
        AppendFigureJson(json, DestinationFigures(m_Destinations[size_t(i)]));
        json.EndObject();
    }
    json.EndArray();
}
