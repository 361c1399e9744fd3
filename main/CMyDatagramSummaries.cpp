// The records of the datagram tools.
#include "CMyDatagramSummaries.h"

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
    // Datagrams 2 to N left in the time from the first to the last; a time below a
    // microsecond counts as one.
    const int64_t took = m_Last - m_First > 0 ? m_Last - m_First : 1;
    const CRukString seconds = CMySummaryText::Seconds(took);
    const int64_t perSecond = int64_t(MulDiv64(uint64_t(m_Datagrams - 1), 1000000, uint64_t(took)));
    const CRukString rate = CMySummaryText::Rate(m_BytesBeforeLast, took);
    return CRukString::Formatted("sending took %S s, %,D datagrams/s, %S", &seconds, perSecond, &rate);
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
    if (m_RoundTrips.Count() > 0) {
        const SMyRoundTripFigures rtt = m_RoundTrips.Figures();
        const int64_t values[] = {rtt.m_Min, rtt.m_Average, rtt.m_Max, rtt.m_P50, rtt.m_P90, rtt.m_P99};
        CRukString line("round-trip min/avg/max/p50/p90/p99 ");
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
            line = line + (i > 0 ? CRukString("/") : CRukString()) + CMySummaryText::Milliseconds(values[i]);
        AppendLine(text, line + CRukString(" ms"));
    }
}

// ---- Receivers ------------------------------------------------------------------------------

CMyReceiveSummary::CMyReceiveSummary(const CRukString& title) : CMyToolSummary(title) {}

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
