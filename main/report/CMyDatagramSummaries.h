// The records of the datagram tools: what the UDP sender got answered (CMyEchoSummary), what a
// receiver got from each source (CMyReceiveSummary), what the multicast sender sent
// (CMySendSummary) and what the relay received and copied (CMyRelaySummary). Each tool calls its
// record once per datagram; the counting is a few additions (and, for numbered payloads, a bit
// test and the jitter's update), so that it costs nothing measurable beside the socket calls.
// Every figure is a number the records give, apart from the text they print.
// Thread rule: as CMyToolSummary.
#pragma once

#include "measure/CMyRoundTrips.h"
#include "measure/CMySourceList.h"
#include "report/CMyToolSummary.h"
#include "report/MyFigures.h"

#include "containers/CRukPtr.h"

#include <cstdint>

class CMyJsonWriter;

// When a sender's datagrams left and the bytes they carried: the rate at which they left, shown
// when the sender runs under the load options.
struct SMySendSpan {
    // Library or absolute time (microseconds) the first and the last datagram left.
    int64_t m_First = 0;
    int64_t m_Last = 0;
    int64_t m_Datagrams = 0;
    // Bytes of every datagram but the last: what left from the first to the last's start.
    int64_t m_BytesBeforeLast = 0;
    int32_t m_LastLength = 0;
    // The rate the sender was asked for, in bits a second of payload; 0 for none.
    int64_t m_AskedRate = 0;

    // A datagram of length bytes left at time now.
    void Sent(int64_t now, int length);
    // "sending took 0.999 s, 1,000 datagrams/s, 1.40 MB/s": the time from the first datagram to
    // the last and the rates over it; empty with fewer than two datagrams. A rate asked for that
    // the sender did not keep (less than 95% of it left) follows: "; asked 1.00 Gbit/s, sent
    // 412.35 Mbit/s".
    CRukString Line() const;
    // The same figures as the JSON member "sending": {"seconds", "datagrams_per_s",
    // "bytes_per_s", "bits_per_s", "asked_bits_per_s" (null for none)}, or null with fewer
    // than two datagrams.
    void Json(CMyJsonWriter& json) const;
    // Bits a second of payload from the first datagram to the last's start.
    int64_t BitsPerSecond() const;

private:
    // The time from the first datagram to the last, at least 1 microsecond.
    int64_t Took() const { return m_Last - m_First > 0 ? m_Last - m_First : 1; }
    // Datagrams a second over that time, in hundredths (CMySummaryText::PerSecond).
    int64_t PerSecond() const;
};

// The figures of a source list the run's limits are checked against: the numbered datagrams
// lost of those expected and the highest jitter, over every source.
SMyCheckedFigures SourceFigures(const CMySourceList& sources);
// The checked figures of a sender: its datagrams sent without an answer, and the round trips'
// 99th percentile.
SMyCheckedFigures SenderFigures(int64_t sent, int64_t answered, const CMyRoundTrips& trips);

// The round-trip figures of a sender: "round-trip min/avg/max/p50/p90/p99 a/b/c/d/e/f ms", and
// in JSON "min", "avg", "max", "p50", "p90" and "p99".
CMyFigures RoundTripFigures(const CMyRoundTrips& trips);
// The JSON member "rtt_ms" of a sender: the round-trip figures, or null without a round trip.
void AppendRoundTripJson(CMyJsonWriter& json, const CMyRoundTrips& trips);

// The UDP sender: datagrams sent and answered, matched by their number.
class CMyEchoSummary : public CMyToolSummary {
public:
    explicit CMyEchoSummary(const CRukString& title);
    // The datagram numbered number, of length bytes, left at time now (microseconds of the clock
    // the answers are timed with).
    void Sent(int32_t number, int64_t now, int length);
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
    // Adds the line of the sending rate to the summary (the sender runs under the load options),
    // with the rate asked for (bits a second, 0 for none).
    void ShowSendRate(int64_t askedRate = 0)
    {
        m_bShowRate = true;
        m_Span.m_AskedRate = askedRate;
    }

    int64_t SentCount() const { return m_Sent; }
    int64_t FailedCount() const { return m_Failed; }
    int64_t AnsweredCount() const { return m_Answered; }
    int64_t DuplicatedCount() const { return m_Duplicated; }
    // The figures of the round-trip times of the first answers, in microseconds.
    SMyRoundTripFigures RoundTrip() const { return m_RoundTrips.Figures(); }
    const SMySendSpan& SendSpan() const { return m_Span; }
    // The datagrams sent that got no answer, and the round trips.
    SMyCheckedFigures Checked() const override;

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "udp-sender"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;
    // The record's figures, in the order both renderings give them.
    CMyFigures Figures() const;
    // The round-trip times of the first answers.
    CMyFigures RoundTripFigures() const;
    // The bytes sent and the bytes of the first answers: what came back in size (a text echo
    // answers a sized datagram with its text only; a full echo with all of it).
    CMyFigures SizeFigures() const;

private:
    // What became of one number, in 8 bytes: a sender of millions of datagrams keeps one each.
    struct SNumber {
        // Time the datagram left; meaningful once sent.
        uint64_t m_SentAt : 61;
        // 0 not yet tried, 1 sent, 2 the send failed.
        uint64_t m_State : 2;
        // Whether an answer has come for it.
        uint64_t m_Answered : 1;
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
    // Bytes of the datagrams sent, and of their first answers.
    int64_t m_BytesSent = 0;
    int64_t m_BytesAnswered = 0;
    // Round-trip times of the first answers, in microseconds.
    CMyRoundTrips m_RoundTrips;
    SMySendSpan m_Span;
    bool m_bShowRate = false;
};

// A receiver: datagrams and bytes per source; loss, duplicates, reordering and jitter of each
// source's numbered datagrams.
class CMyReceiveSummary : public CMyToolSummary {
public:
    // Sources listed one by one; datagrams from further sources are counted together.
    static const int kMaxSources = CMySourceList::kMaxSources;

    // multicast: the record of a multicast receiver, not of a UDP receiver (the JSON document
    // tells them apart).
    explicit CMyReceiveSummary(const CRukString& title, bool multicast = false);
    ~CMyReceiveSummary() override;
    // A datagram of length bytes with payload data arrived from the address and port at time
    // now (microseconds of the absolute clock: the send time a payload carries is compared with
    // it).
    void Received(uint32_t ipv4, uint16_t port, const void* data, int length, int64_t now)
    {
        m_Sources.Received(SMySourceAddress::Of(ipv4, port), data, length, now);
    }
    void Received(const uint8_t* ipv6, uint16_t port, const void* data, int length, int64_t now)
    {
        m_Sources.Received(SMySourceAddress::Of(ipv6, port), data, length, now);
    }
    // A datagram was too long for the receive buffer; it is gone unread.
    void TooLong() { ++m_TooLong; }
    const CMySourceList& Sources() const { return m_Sources; }
    SMyCheckedFigures Checked() const override { return SourceFigures(m_Sources); }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return m_bMulticast ? "multicast-receiver" : "udp-receiver"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;
    // The record's figures, in the order both renderings give them.
    CMyFigures Figures() const;

private:
    CMySourceList m_Sources;
    // Datagrams too long for the buffer, from any source.
    int64_t m_TooLong = 0;
    bool m_bMulticast;
};

// The multicast sender: datagrams sent and sends that failed.
class CMySendSummary : public CMyToolSummary {
public:
    explicit CMySendSummary(const CRukString& title);
    // A datagram of length bytes left at time now (microseconds).
    void Sent(int64_t now, int length)
    {
        ++m_Sent;
        m_Span.Sent(now, length);
    }
    void SendFailed() { ++m_Failed; }
    // Adds the line of the sending rate to the summary (the sender runs under the load options),
    // with the rate asked for (bits a second, 0 for none).
    void ShowSendRate(int64_t askedRate = 0)
    {
        m_bShowRate = true;
        m_Span.m_AskedRate = askedRate;
    }
    int64_t SentCount() const { return m_Sent; }
    int64_t FailedCount() const { return m_Failed; }
    const SMySendSpan& SendSpan() const { return m_Span; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "multicast-sender"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;
    // The record's figures, in the order both renderings give them.
    CMyFigures Figures() const;

private:
    int64_t m_Sent = 0;
    int64_t m_Failed = 0;
    SMySendSpan m_Span;
    bool m_bShowRate = false;
};

// The relay: datagrams received, what came from each source, and per destination port the
// copies sent and failed.
class CMyRelaySummary : public CMyToolSummary {
public:
    explicit CMyRelaySummary(const CRukString& title);
    // A destination on port was added to the relay.
    void AddDestination(uint16_t port);
    // A datagram of length bytes with payload data arrived from the address and port at time
    // now (microseconds of the absolute clock).
    void Received(uint32_t ipv4, uint16_t port, const void* data, int length, int64_t now)
    {
        ++m_Datagrams;
        m_Bytes += length;
        m_Sources.Received(SMySourceAddress::Of(ipv4, port), data, length, now);
    }
    // A copy to port was sent (ok) or failed.
    void Copied(uint16_t port, bool ok);
    const CMySourceList& Sources() const { return m_Sources; }
    SMyCheckedFigures Checked() const override { return SourceFigures(m_Sources); }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "multicast-relay"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;
    // The record's figures, in the order both renderings give them.
    CMyFigures Figures() const;

private:
    struct SDestination {
        uint16_t m_Port;
        int64_t m_Sent;
        int64_t m_Failed;
    };
    // The figures of one destination.
    static CMyFigures DestinationFigures(const SDestination& destination);

    int64_t m_Datagrams = 0;
    int64_t m_Bytes = 0;
    CMySourceList m_Sources;
    // The destinations in the order they were added.
    CRukPtrAE<SDestination> m_Destinations;
    int32_t m_DestinationCount = 0;
};
