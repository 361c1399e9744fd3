// What a receiver got from each source.
#include "measure/CMySourceList.h"

#include <cstring>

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
