// The records of the datagram tools: what the UDP sender got answered (CMyEchoSummary), what a
// receiver got from each source (CMyReceiveSummary), what the multicast sender sent
// (CMySendSummary) and what the relay copied (CMyRelaySummary). Each tool calls its record once
// per event; the counting is a few additions (and, for numbered payloads, a bit test), so that
// it costs nothing measurable beside the socket calls.
// Thread rule: as CMyToolSummary.
#pragma once

#include "CMySequenceTracker.h"
#include "CMyToolSummary.h"

#include "containers/CRukPtr.h"

#include <cstdint>

// The UDP sender: datagrams sent and answered, matched by their number.
class CMyEchoSummary : public CMyToolSummary {
public:
    explicit CMyEchoSummary(const CRukString& title);
    // The datagram numbered number left at time now.
    void Sent(int32_t number, int64_t now);
    // The datagram numbered number could not be sent.
    void SendFailed(int32_t number);
    // An answer (a datagram from the destination's address and port) arrived at time now. The
    // first answer numbered like a datagram sent counts and gives a round-trip time; later ones
    // are duplicates; others match nothing.
    void Answered(const void* data, int length, int64_t now);
    // A datagram came from an address or port other than the destination's: no answer.
    void FromOtherSender() { ++m_FromOthers; }
    // A datagram was too long for the receive buffer; it is gone unread.
    void TooLong() { ++m_TooLong; }

    int64_t SentCount() const { return m_Sent; }
    int64_t AnsweredCount() const { return m_Answered; }
    int64_t DuplicatedCount() const { return m_Duplicated; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;

private:
    // What became of one number.
    struct SNumber {
        // Library time the datagram left; meaningful once sent.
        int64_t m_SentAt;
        // Answers received for it.
        int32_t m_Answers;
        // 0 not yet tried, 1 sent, 2 the send failed.
        int32_t m_State;
    };
    // The record of number, made (with the records below it) when missing; null for a
    // negative number or when no memory is left.
    SNumber* Record(int32_t number);

    // Records of the numbers 0 to m_Numbers - 1.
    CRukPtrAE<SNumber> m_ByNumber;
    int32_t m_Numbers = 0;
    int64_t m_Sent = 0;
    int64_t m_Failed = 0;
    int64_t m_Answered = 0;
    int64_t m_Duplicated = 0;
    int64_t m_Unmatched = 0;
    int64_t m_FromOthers = 0;
    int64_t m_TooLong = 0;
    // Round-trip times of the first answers, in microseconds.
    int64_t m_RttMin = 0;
    int64_t m_RttMax = 0;
    int64_t m_RttSum = 0;
};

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
    // "127.0.0.1:4000" or "[::1]:4000".
    CRukString Text() const;
};

// A receiver: datagrams and bytes per source; loss, duplicates and reordering of each source's
// numbered datagrams.
class CMyReceiveSummary : public CMyToolSummary {
public:
    // Sources listed one by one; datagrams from further sources are counted together.
    static const int kMaxSources = 64;

    explicit CMyReceiveSummary(const CRukString& title);
    ~CMyReceiveSummary() override;
    // A datagram of length bytes with payload data arrived from the address and port at time
    // now (microseconds; only differences are used, to see a sender that starts again).
    void Received(uint32_t ipv4, uint16_t port, const void* data, int length, int64_t now)
    {
        Received(SMySourceAddress::Of(ipv4, port), data, length, now);
    }
    void Received(const uint8_t* ipv6, uint16_t port, const void* data, int length, int64_t now)
    {
        Received(SMySourceAddress::Of(ipv6, port), data, length, now);
    }
    void Received(const SMySourceAddress& from, const void* data, int length, int64_t now);
    // A datagram was too long for the receive buffer; it is gone unread.
    void TooLong() { ++m_TooLong; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;

private:
    // One source's counts.
    struct SSource : public CRukDLink {
        explicit SSource(const SMySourceAddress& address) : m_Address(address) {}
        ~SSource() { delete m_pNumbers; }
        SMySourceAddress m_Address;
        int64_t m_Datagrams = 0;
        int64_t m_Bytes = 0;
        // Its numbered datagrams; made at the first one.
        CMySequenceTracker* m_pNumbers = nullptr;
    };
    // The entry of from, made when it is new and the list has room; null otherwise.
    SSource* Find(const SMySourceAddress& from);
    // The line of a source's numbered datagrams.
    static CRukString NumberedLine(const CMySequenceTracker& numbers);

    // The sources in the order their first datagram arrived; deleted with the list.
    CRukDListAD<SSource> m_Sources;
    int32_t m_SourceCount = 0;
    // The source of the previous datagram, looked at first.
    SSource* m_pLast = nullptr;
    // Datagrams and bytes from sources beyond kMaxSources.
    int64_t m_OtherDatagrams = 0;
    int64_t m_OtherBytes = 0;
    // Datagrams too long for the buffer, from any source.
    int64_t m_TooLong = 0;
};

// The multicast sender: datagrams sent and sends that failed.
class CMySendSummary : public CMyToolSummary {
public:
    explicit CMySendSummary(const CRukString& title);
    void Sent() { ++m_Sent; }
    void SendFailed() { ++m_Failed; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;

private:
    int64_t m_Sent = 0;
    int64_t m_Failed = 0;
};

// The relay: datagrams received, and per destination port the copies sent and failed.
class CMyRelaySummary : public CMyToolSummary {
public:
    explicit CMyRelaySummary(const CRukString& title);
    // A destination on port was added to the relay.
    void AddDestination(uint16_t port);
    // A datagram of length bytes arrived.
    void Received(int length)
    {
        ++m_Datagrams;
        m_Bytes += length;
    }
    // A copy to port was sent (ok) or failed.
    void Copied(uint16_t port, bool ok);

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;

private:
    struct SDestination {
        uint16_t m_Port;
        int64_t m_Sent;
        int64_t m_Failed;
    };
    int64_t m_Datagrams = 0;
    int64_t m_Bytes = 0;
    // The destinations in the order they were added.
    CRukPtrAE<SDestination> m_Destinations;
    int32_t m_DestinationCount = 0;
};
