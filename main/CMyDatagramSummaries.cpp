// The records of the datagram tools.
#include "CMyDatagramSummaries.h"

#include "CMySummaryText.h"

#include <cstring>

namespace {

// The line of datagrams that did not fit the receive buffer. Standard output does not show them.
CRukString TooLongLine(int64_t datagrams)
{
    return CRukString::Formatted("%,D datagrams too long for the buffer, not printed", datagrams);
}

}  // namespace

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

void CMyEchoSummary::Sent(int32_t number, int64_t now)
{
    SNumber* record = Record(number);
    if (record == nullptr || record->m_State != 0)
        return;
    record->m_State = 1;
    record->m_SentAt = now;
    ++m_Sent;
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
    if (record.m_Answers++ > 0) {
        ++m_Duplicated;
        return;
    }
    const int64_t rtt = now - record.m_SentAt;
    if (m_Answered == 0 || rtt < m_RttMin)
        m_RttMin = rtt;
    if (m_Answered == 0 || rtt > m_RttMax)
        m_RttMax = rtt;
    m_RttSum += rtt;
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
    if (m_Answered > 0) {
        const CRukString low = CMySummaryText::Milliseconds(m_RttMin);
        const CRukString average = CMySummaryText::Milliseconds((m_RttSum + m_Answered / 2) / m_Answered);
        const CRukString high = CMySummaryText::Milliseconds(m_RttMax);
        AppendLine(text, CRukString::Formatted("round-trip min/avg/max %S/%S/%S ms", &low, &average, &high));
    }
}

// ---- Source addresses -----------------------------------------------------------------------

SMySourceAddress SMySourceAddress::Of(uint32_t ipv4, uint16_t port)
{
    SMySourceAddress address;
    memset(&address, 0, sizeof address);
    address.m_Family = 4;
    address.m_Port = port;
    address.m_IPv4 = ipv4;
    return address;
}

SMySourceAddress SMySourceAddress::Of(const uint8_t* ipv6, uint16_t port)
{
    SMySourceAddress address;
    memset(&address, 0, sizeof address);
    address.m_Family = 6;
    address.m_Port = port;
    memcpy(address.m_IPv6, ipv6, sizeof address.m_IPv6);
    return address;
}

bool SMySourceAddress::IsEqual(const SMySourceAddress& other) const
{
    if (m_Family != other.m_Family || m_Port != other.m_Port)
        return false;
    return m_Family == 4 ? m_IPv4 == other.m_IPv4 : memcmp(m_IPv6, other.m_IPv6, sizeof m_IPv6) == 0;
}

CRukString SMySourceAddress::Text() const
{
    return m_Family == 4 ? CMySummaryText::Endpoint(m_IPv4, m_Port) : CMySummaryText::Endpoint(m_IPv6, m_Port);
}

// ---- Receivers ------------------------------------------------------------------------------

CMyReceiveSummary::CMyReceiveSummary(const CRukString& title) : CMyToolSummary(title) {}

CMyReceiveSummary::~CMyReceiveSummary() = default;

CMyReceiveSummary::SSource* CMyReceiveSummary::Find(const SMySourceAddress& from)
{
    if (m_pLast != nullptr && m_pLast->m_Address.IsEqual(from))
        return m_pLast;
    for (SSource* source = m_Sources.First(); source != nullptr; source = m_Sources.Next(source)) {
        if (source->m_Address.IsEqual(from))
            return m_pLast = source;
    }
    // The number of sources is bounded, so that a flood of senders cannot make the record grow
    // without end.
    if (m_SourceCount >= kMaxSources)
        return nullptr;
    SSource* source = new SSource(from);
    m_Sources.AddAtEnd(source);
    ++m_SourceCount;
    return m_pLast = source;
}

void CMyReceiveSummary::Received(const SMySourceAddress& from, const void* data, int length, int64_t now)
{
    SSource* source = Find(from);
    if (source == nullptr) {
        ++m_OtherDatagrams;
        m_OtherBytes += length;
        return;
    }
    ++source->m_Datagrams;
    source->m_Bytes += length;
    uint64_t number;
    if (!CMySequenceTracker::ParseNumber(data, length, &number))
        return;
    if (source->m_pNumbers == nullptr)
        source->m_pNumbers = new CMySequenceTracker();
    source->m_pNumbers->Add(number, now);
}

CRukString CMyReceiveSummary::NumberedLine(const CMySequenceTracker& numbers)
{
    CRukString line;
    if (numbers.IsEmpty()) {
        line = CRukString("  numbered datagrams");
    } else {
        const CRukString lost = CMySummaryText::Percent(numbers.Lost(), numbers.Expected());
        line = CRukString::Formatted("  numbered %D to %D: %,D lost (%S%%), %,D duplicated, %,D out of order",
                                     int64_t(numbers.Lowest()), int64_t(numbers.Highest()), numbers.Lost(), &lost,
                                     numbers.Duplicated(), numbers.OutOfOrder());
    }
    if (numbers.Restarts() > 0)
        line = line + CRukString::Formatted(", restarted %,D times", numbers.Restarts());
    if (numbers.Untracked() > 0)
        line = line + CRukString::Formatted("; figures incomplete: %,D datagrams too far from the range to track",
                                            numbers.Untracked());
    return line;
}

void CMyReceiveSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Sources.IsEmpty() && m_TooLong == 0)
        AppendLine(text, CRukString("no datagrams received"));
    for (SSource* source = m_Sources.First(); source != nullptr; source = m_Sources.Next(source)) {
        const CRukString address = source->m_Address.Text();
        AppendLine(text, CRukString::Formatted("from %S: %,D datagrams, %,D bytes", &address, source->m_Datagrams,
                                               source->m_Bytes));
        if (source->m_pNumbers != nullptr)
            AppendLine(text, NumberedLine(*source->m_pNumbers));
    }
    if (m_OtherDatagrams > 0)
        AppendLine(text, CRukString::Formatted("from further sources: %,D datagrams, %,D bytes", m_OtherDatagrams,
                                               m_OtherBytes));
    if (m_TooLong > 0)
        AppendLine(text, TooLongLine(m_TooLong));
}

// ---- Multicast sender -----------------------------------------------------------------------

CMySendSummary::CMySendSummary(const CRukString& title) : CMyToolSummary(title) {}

void CMySendSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendLine(text, CRukString::Formatted("%,D datagrams sent, %,D sends failed", m_Sent, m_Failed));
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
    for (int32_t i = 0; i < m_DestinationCount; ++i) {
        const SDestination& destination = m_Destinations[size_t(i)];
        AppendLine(text, CRukString::Formatted("to port %d: %,D copies sent, %,D failed", int(destination.m_Port),
                                               destination.m_Sent, destination.m_Failed));
    }
}
