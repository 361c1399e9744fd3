// What a receiver got from each source.
#include "CMySourceList.h"

#include "CMySummaryText.h"

#include <cstring>

namespace {

void AppendLine(CRukString& text, const CRukString& line)
{
    text = text + line + CRukString("\n");
}

}  // namespace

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

CMySourceList::SSource* CMySourceList::Find(const SMySourceAddress& from)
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

void CMySourceList::Received(const SMySourceAddress& from, const void* data, int length, int64_t now)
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
    int64_t sendTime;
    if (!CMySequenceTracker::ParseNumber(data, length, &number, &sendTime))
        return;
    if (source->m_pNumbers == nullptr)
        source->m_pNumbers = new CMySequenceTracker();
    const int64_t restarts = source->m_pNumbers->Restarts();
    source->m_pNumbers->Add(number, now);
    // The pause before a sender that starts again is no time between arrivals of one stream.
    if (source->m_pNumbers->Restarts() != restarts)
        source->m_Jitter.Break();
    source->m_Jitter.Add(now, sendTime);
}

CRukString CMySourceList::NumberedLine(const CMySequenceTracker& numbers)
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

CRukString CMySourceList::JitterLine(const CMyJitter& jitter)
{
    const CRukString value = CMySummaryText::Milliseconds(jitter.Microseconds());
    switch (jitter.Kind()) {
    case CMyJitter::eEstimate:
        return CRukString::Formatted("  jitter %S ms (RFC 3550, from the send times in the payloads)", &value);
    case CMyJitter::eSpread:
        return CRukString::Formatted(
            "  interarrival spread %S ms (standard deviation; the payloads carry no send times)", &value);
    case CMyJitter::eNone:
        break;
    }
    return CRukString();
}

void CMySourceList::AppendLines(CRukString& text) const
{
    for (const SSource* source = First(); source != nullptr; source = Next(source)) {
        const CRukString address = source->m_Address.Text();
        AppendLine(text, CRukString::Formatted("from %S: %,D datagrams, %,D bytes", &address, source->m_Datagrams,
                                               source->m_Bytes));
        if (source->m_pNumbers == nullptr)
            continue;
        AppendLine(text, NumberedLine(*source->m_pNumbers));
        const CRukString jitter = JitterLine(source->m_Jitter);
        if (!jitter.IsEmpty())
            AppendLine(text, jitter);
    }
    if (m_OtherDatagrams > 0)
        AppendLine(text, CRukString::Formatted("from further sources: %,D datagrams, %,D bytes", m_OtherDatagrams,
                                               m_OtherBytes));
}
