// The records of the datagram tools.
#include "CMyDatagramSummaries.h"

#include "CMyJsonWriter.h"
#include "CMySummaryText.h"

#include "threads/RukClock.h"

namespace {

// The line of datagrams that did not fit the receive buffer. Standard output does not show them.
CRukString TooLongLine(int64_t datagrams)
{
    return CRukString::Formatted("%,D datagrams too long for the buffer, not printed", datagrams);
}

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
    const int64_t perSecond = PerSecond();
    const CRukString rate = CMySummaryText::Rate(m_BytesBeforeLast, took);
    CRukString line = CRukString::Formatted("sending took %S s, %,D datagrams/s, %S", &seconds, perSecond, &rate);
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
    return int64_t(MulDiv64(uint64_t(m_Datagrams - 1), 1000000, uint64_t(Took())));
}

void SMySendSpan::Json(CMyJsonWriter& json) const
{
    if (m_Datagrams < 2) {
        json.Null("sending");
        return;
    }
    json.BeginObject("sending");
    json.Seconds("seconds", Took());
    json.Number("datagrams_per_s", PerSecond());
    json.Number("bytes_per_s", int64_t(MulDiv64(uint64_t(m_BytesBeforeLast), 1000000, uint64_t(Took()))));
    json.Number("bits_per_s", BitsPerSecond());
    if (m_AskedRate > 0)
        json.Number("asked_bits_per_s", m_AskedRate);
    else
        json.Null("asked_bits_per_s");
    json.EndObject();
}

// ---- Round trips ----------------------------------------------------------------------------

CRukString RoundTripLine(const SMyRoundTripFigures& rtt)
{
    const int64_t values[] = {rtt.m_Min, rtt.m_Average, rtt.m_Max, rtt.m_P50, rtt.m_P90, rtt.m_P99};
    CRukString line("round-trip min/avg/max/p50/p90/p99 ");
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        line = line + (i > 0 ? CRukString("/") : CRukString()) + CMySummaryText::Milliseconds(values[i]);
    return line + CRukString(" ms");
}

void RoundTripJson(CMyJsonWriter& json, const CMyRoundTrips& trips)
{
    if (trips.Count() == 0) {
        json.Null("rtt_ms");
        return;
    }
    const SMyRoundTripFigures rtt = trips.Figures();
    json.BeginObject("rtt_ms");
    json.Milliseconds("min", rtt.m_Min);
    json.Milliseconds("avg", rtt.m_Average);
    json.Milliseconds("max", rtt.m_Max);
    json.Milliseconds("p50", rtt.m_P50);
    json.Milliseconds("p90", rtt.m_P90);
    json.Milliseconds("p99", rtt.m_P99);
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
}

void CMyEchoSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    const CRukString lost = CMySummaryText::Percent(m_Sent - m_Answered, m_Sent);
    AppendLine(text, CRukString::Formatted("%,D datagrams sent, %,D answered, %,D lost (%S%%), %,D duplicated", m_Sent,
                                           m_Answered, m_Sent - m_Answered, &lost, m_Duplicated));
    if (m_Failed > 0)
        AppendLine(text, CRukString::Formatted("%,D sends failed", m_Failed));
    if (m_Unmatched > 0)
        AppendLine(text, CRukString::Formatted("%,D answers matched no datagram sent", m_Unmatched));
    if (m_FromOthers > 0)
        AppendLine(text, CRukString::Formatted("%,D datagrams from other senders", m_FromOthers));
    if (m_TooLong > 0)
        AppendLine(text, TooLongLine(m_TooLong));
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
    if (m_RoundTrips.Count() > 0)
        AppendLine(text, RoundTripLine(m_RoundTrips.Figures()));
}

void CMyEchoSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.Number("sent", m_Sent);
    json.Number("answered", m_Answered);
    json.Number("lost", m_Sent - m_Answered);
    json.Number("duplicated", m_Duplicated);
    json.Number("send_failed", m_Failed);
    json.Number("unmatched", m_Unmatched);
    json.Number("from_other_senders", m_FromOthers);
    json.Number("too_long", m_TooLong);
    RoundTripJson(json, m_RoundTrips);
    m_Span.Json(json);
}

// ---- Receivers ------------------------------------------------------------------------------

CMyReceiveSummary::CMyReceiveSummary(const CRukString& title, bool multicast)
    : CMyToolSummary(title), m_bMulticast(multicast)
{
}

void CMyReceiveSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    m_Sources.AppendJson(json);
    json.Number("too_long", m_TooLong);
}

CMyReceiveSummary::~CMyReceiveSummary() = default;

void CMyReceiveSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Sources.IsEmpty() && m_TooLong == 0)
        AppendLine(text, CRukString("no datagrams received"));
    m_Sources.AppendLines(text);
    if (m_TooLong > 0)
        AppendLine(text, TooLongLine(m_TooLong));
}

// ---- Multicast sender -----------------------------------------------------------------------

CMySendSummary::CMySendSummary(const CRukString& title) : CMyToolSummary(title) {}

void CMySendSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendLine(text, CRukString::Formatted("%,D datagrams sent, %,D sends failed", m_Sent, m_Failed));
    if (m_bShowRate && m_Span.m_Datagrams >= 2)
        AppendLine(text, m_Span.Line());
}

void CMySendSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.Number("sent", m_Sent);
    json.Number("send_failed", m_Failed);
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

void CMyRelaySummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendLine(text, CRukString::Formatted("received %,D datagrams, %,D bytes", m_Datagrams, m_Bytes));
    m_Sources.AppendLines(text);
    for (int32_t i = 0; i < m_DestinationCount; ++i) {
        const SDestination& destination = m_Destinations[size_t(i)];
        AppendLine(text, CRukString::Formatted("to port %d: %,D copies sent, %,D failed", int(destination.m_Port),
                                               destination.m_Sent, destination.m_Failed));
    }
}

void CMyRelaySummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.Number("received_datagrams", m_Datagrams);
    json.Number("received_bytes", m_Bytes);
    m_Sources.AppendJson(json);
    json.BeginArray("destinations");
    for (int32_t i = 0; i < m_DestinationCount; ++i) {
        const SDestination& destination = m_Destinations[size_t(i)];
        json.BeginObject();
        json.Number("port", destination.m_Port);
        json.Number("sent", destination.m_Sent);
        json.Number("failed", destination.m_Failed);
        json.EndObject();
    }
    json.EndArray();
}
