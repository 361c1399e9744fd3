// CMySourceList: what a receiver got from each source address and port: datagrams and bytes,
// and for the payloads numbered as the senders number them, loss, duplicates and reordering
// (CMySequenceTracker) and the interarrival jitter (CMyJitter). The receivers' summaries and the
// relay's list their sources through it; report/CMySourceListReport renders it.
// Thread rule: as CMyToolSummary.
#pragma once

#include "measure/CMyJitter.h"
#include "measure/CMySequenceTracker.h"

#include "containers/CRukDList.h"
#include "text/CRukString.h"

#include <cstdint>

// An address and port datagrams came from.
struct SMySourceAddress {
    // 4 or 6.
    uint8_t m_Family;
    uint16_t m_Port;
    // IPv4 in host order (family 4).
    uint32_t m_IPv4;
    // IPv6 in network order (family 6).
    uint8_t m_IPv6[16];

    static SMySourceAddress Of(uint32_t ipv4, uint16_t port);
    static SMySourceAddress Of(const uint8_t* ipv6, uint16_t port);
    bool IsEqual(const SMySourceAddress& other) const;
};

class CMySourceList {
public:
    // Sources listed one by one; datagrams from further sources are counted together.
    static const int kMaxSources = 64;

    // One source's counts.
    struct SSource : public CRukDLink {
        explicit SSource(const SMySourceAddress& address) : m_Address(address) {}
        ~SSource() { delete m_pNumbers; }
        SMySourceAddress m_Address;
        int64_t m_Datagrams = 0;
        int64_t m_Bytes = 0;
        // Its numbered datagrams; made at the first one.
        CMySequenceTracker* m_pNumbers = nullptr;
        // The jitter of its numbered datagrams.
        CMyJitter m_Jitter;
    };

    CMySourceList() = default;
    CMySourceList(const CMySourceList&) = delete;
    CMySourceList& operator=(const CMySourceList&) = delete;

    // A datagram of length bytes with payload data arrived from the address and port at time
    // now (microseconds of the absolute clock: a payload's send time is compared with it).
    void Received(const SMySourceAddress& from, const void* data, int length, int64_t now);

    bool IsEmpty() const { return m_Sources.IsEmpty() && m_OtherDatagrams == 0; }
    // The sources in the order their first datagram arrived.
    const SSource* First() const { return m_Sources.First(); }
    const SSource* Next(const SSource* source) const { return m_Sources.Next(const_cast<SSource*>(source)); }
    // Datagrams and bytes from the sources beyond kMaxSources, counted together.
    int64_t OtherDatagrams() const { return m_OtherDatagrams; }
    int64_t OtherBytes() const { return m_OtherBytes; }

private:
    // The entry of from, made when it is new and the list has room; null otherwise.
    SSource* Find(const SMySourceAddress& from);

    // The sources in the order their first datagram arrived; deleted with the list.
    CRukDListAD<SSource> m_Sources;
    int32_t m_SourceCount = 0;
    // The source of the previous datagram, looked at first.
    SSource* m_pLast = nullptr;
    // Datagrams and bytes from sources beyond kMaxSources.
    int64_t m_OtherDatagrams = 0;
    int64_t m_OtherBytes = 0;
};
