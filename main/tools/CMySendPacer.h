// CMySendPacer: how a sender sends under the load options (--count, --interval, --size, --rate,
// --time): when each datagram is due, what it carries, and what the sender does after a round of
// sending.
//
// Datagram k (from 0) is due at start + k x interval, on the sender's own schedule: at each
// timer tick, and at each write event while it is behind, the sender sends every datagram due
// by then. A tick that comes late therefore never stretches the run (1,000 datagrams 1 ms apart
// take a second however coarse the system's timers are), and a shorter interval than the timer's
// period sends several datagrams per tick. A send that would block is not dropped: the sender
// waits for the socket's write event and sends that datagram then. One round sends at most
// kDatagramsPerRound datagrams, so that the answers and the other sockets of the thread get their
// turn while a sender with the interval 0 runs as fast as the socket takes its datagrams.
//
// Payloads: "Data #k" and its zero byte; with a size, then the send time (the sender's absolute
// time in microseconds) and zero padding up to that size (CMySequenceTracker::MakePayload).
// Thread rule: made on the process's first thread before the program's socket thread starts,
// used on that socket thread only.
#pragma once

#include "tools/MyToolArguments.h"

#include "text/CRukString.h"

#include <cstdint>

class CRukFdSockets;

// The load of a sender: how many datagrams, how far apart and how large.
struct SMySendLoad {
    int32_t m_Count;
    // Microseconds from one datagram to the next; 0: as fast as the socket takes them.
    int64_t m_Interval;
    // Bytes of each datagram; 0: the text "Data #k" and its zero byte.
    int32_t m_Size;
    // Bits a second of payload; 0: none, the interval holds. The datagrams are then as far apart
    // as one datagram's bytes take at that rate.
    int64_t m_Rate = 0;
    // Microseconds to send for; 0: none, the count holds (it bounds the datagrams all the same).
    int64_t m_Duration = 0;
};

// The load of the senders under the options "--count", "--interval", "--size", "--rate" and
// "--time" (which sends as many as are due in its time, at most the most a sender sends).
inline SMySendLoad LoadOf(const SMyRunOptions& options)
{
    SMySendLoad load{options.m_time > 0 ? SMyRunOptions::kMaxCount : options.m_count, options.m_interval,
                     options.m_size};
    load.m_Rate = options.m_rate;
    load.m_Duration = options.m_time;
    return load;
}

class CMySendPacer {
public:
    // The most datagrams one round sends.
    static const int kDatagramsPerRound = 256;
    // What the sender does after a round.
    enum ENext {
        eAllSent,      // every datagram has been sent (or tried)
        eWaitForTick,  // every datagram due has been sent; the next timer tick sends more
        eWaitForRoom,  // a send would block: the socket's write event says when to go on
        eGoOn,         // the round's budget is used up while more are due: go on at once
    };

    // firstNumber is the number of the first datagram (the UDP sender counts from 0, the
    // multicast sender from 1).
    CMySendPacer(const SMySendLoad& load, int64_t firstNumber);
    ~CMySendPacer();
    CMySendPacer(const CMySendPacer&) = delete;
    CMySendPacer& operator=(const CMySendPacer&) = delete;

    // The period of the timer that drives the schedule: the interval, at least 1 ms (a shorter
    // interval sends several datagrams per tick). With the interval 0 the first tick starts the
    // sending and write events carry it on.
    int64_t TickPeriod() const;
    // Starts the schedule at time now (microseconds of the absolute clock) unless it has started.
    void Start(int64_t now);
    // Whether the schedule needs the timer once it has started: not with the interval 0, whose
    // datagrams are all due at the start (a tick would only try a socket that has no room).
    bool NeedsTicks() const { return m_Load.m_Interval > 0 || m_Load.m_Rate > 0; }
    // Makes the rate count datagrams of bytes bytes (a sender whose own datagrams are not the
    // pacer's payloads). Before Start.
    void SetDatagramBytes(int bytes);
    // Datagrams due by time now: none before the start, at most the count.
    int32_t DueBy(int64_t now) const;
    // Datagrams sent or tried so far.
    int32_t Done() const { return m_Done; }
    int32_t Count() const { return m_Load.m_Count; }

    // One round: sends the datagrams due by time now that have not left yet, at most
    // kDatagramsPerRound. For each, send(number, payload, length, stamp) sends the payload (which
    // carries the time stamp, read just before) and returns false when the send would block;
    // that datagram is then sent again in the next round. A send that failed in any other way
    // counts as done: send reports it and returns true.
    template <class Send>
    ENext SendDue(int64_t now, Send send);
    // The change word for the sender's socket after a round that ended with next: write events
    // while it waits for room or goes on, none otherwise. To go on, the registry's thread is
    // woken at once: no write event would come, since the socket has room.
    static int WriteMode(ENext next, CRukFdSockets* registry);
    // Reports a failed send on standard error, "Error: " and text, unless the failure before it
    // had the same text: a route that goes away does not flood the screen with thousands of
    // lines a second. The summary counts every failed send.
    void ReportFailure(const char* text);

private:
    // Makes the payload of the next datagram stamped with time stamp; returns its length.
    int MakePayload(int64_t stamp);
    // The absolute time now.
    static int64_t Now();

    SMySendLoad m_Load;
    int64_t m_FirstNumber;
    // Microseconds after the start that datagram k (from 0) is due: k intervals, or under a rate
    // the time the bytes of the datagrams before it take at that rate (so that the rate is kept
    // exactly, also for datagrams that take less than a microsecond and for text payloads that
    // grow with their numbers).
    int64_t DueAfter(uint64_t k) const;
    // The payload bytes of the datagrams numbered from the first up to the k-th, k not included.
    uint64_t BytesBefore(uint64_t k) const;

    // The bytes of each datagram for the rate; 0 for the text payloads.
    int m_DatagramBytes = 0;
    // Absolute time of the first datagram's due time; -1 until the schedule starts.
    int64_t m_Start = -1;
    // When the sending ends under a duration; -1 without one or before the start.
    int64_t m_End = -1;
    // How late after m_End a datagram due before it may still leave: one tick period on a
    // schedule, none as fast as the socket takes them.
    int64_t m_Grace = 0;
    int32_t m_Done = 0;
    // Room for the largest payload.
    char* m_pPayload;
    // The text of the last failure reported.
    CRukString m_LastFailure;
};

template <class Send>
CMySendPacer::ENext CMySendPacer::SendDue(int64_t now, Send send)
{
    const int32_t due = DueBy(now);
    // Whether the duration is over.
    const bool over = m_End >= 0 && now >= m_End;
    for (int round = 0; round < kDatagramsPerRound; ++round) {
        if (m_Done >= due)
            return m_Done >= m_Load.m_Count || over ? eAllSent : eWaitForTick;
        const int64_t stamp = Now();
        // Under a duration the sending ends when its time is up, even when datagrams due before
        // are left (a rate the sender cannot keep); a tick's lateness is allowed, so that the
        // last datagram of a schedule whose tick came a little late still goes.
        if (m_End >= 0 && stamp >= m_End + m_Grace)
            return eAllSent;
        const int length = MakePayload(stamp);
        if (!send(m_FirstNumber + m_Done, m_pPayload, length, stamp))
            return eWaitForRoom;
        ++m_Done;
    }
    if (m_Done < due)
        return eGoOn;
    return m_Done >= m_Load.m_Count || over ? eAllSent : eWaitForTick;
}
