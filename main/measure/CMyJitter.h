// CMyJitter: the interarrival jitter of one source's numbered datagrams, taken in the order they
// arrive. When the payloads carry their send times it is the estimate of RFC 3550 (section
// 6.4.1): for each datagram after the first, D = (R - R') - (S - S') against the datagram before
// it, R the arrival and S the send time, and J moves a sixteenth of the way towards |D|. Without
// send times only the arrivals are known, and the figure is their spread instead: the standard
// deviation of the times between arrivals, which a steady stream keeps near 0 as the estimate
// does, but which also grows with any unevenness of the sender's own pacing.
// A send time whose transit (arrival minus send time) is more than a day from that of the last
// send time used is no time of this stream (a crafted or corrupted payload): it is counted and
// not used, so that no difference is taken between times that far apart.
// No lock: one thread adds, another reads only after the adding thread has ended.
#pragma once

#include <cstdint>

class CMyJitter {
public:
    // Which figure the arrivals give.
    enum EKind {
        eNone,      // too few arrivals for either figure
        eEstimate,  // RFC 3550's estimate from send and arrival times
        eSpread,    // the standard deviation of the times between arrivals
    };

    // A datagram arrived at time arrival (microseconds of a clock that does not go backwards);
    // sendTime is the send time it carries (microseconds of the sender's clock), 0 for none.
    void Add(int64_t arrival, int64_t sendTime);
    // The stream starts again after a pause (its sender was started again): the time since the
    // previous datagram is no interarrival time of the stream, and the next datagram is compared
    // with none.
    void Break();

    // The estimate as soon as two datagrams with send times arrived one after the other;
    // otherwise the spread once three datagrams give two times between arrivals; otherwise none.
    EKind Kind() const;
    // The figure of Kind() in microseconds, rounded; 0 for eNone.
    int64_t Microseconds() const;
    // The send times not used because their transit was more than a day from the stream's.
    int64_t IgnoredSendTimes() const { return m_Ignored; }

    // The most a transit may differ from the one before it, in microseconds: one day.
    static const int64_t kMaxTransitChange = 86400000000;

private:
    // The previous datagram's arrival; m_bPrevious says whether there is one.
    bool m_bPrevious = false;
    int64_t m_PrevArrival = 0;
    // The transit (arrival minus send time) of the last send time used, with m_bTransit saying
    // whether there is one since the last break; and the transit of the last one not used, which
    // becomes the stream's when the next one agrees with it and not with the one before.
    bool m_bTransit = false;
    int64_t m_Transit = 0;
    bool m_bCandidate = false;
    int64_t m_Candidate = 0;
    int64_t m_Ignored = 0;
    // The estimate in sixteenths of a microsecond (the integer form of RFC 3550's update), and
    // how many differences it has taken.
    int64_t m_Scaled = 0;
    int64_t m_Estimates = 0;
    // The times between arrivals, summed as their count, mean and sum of squared deviations from
    // the mean (Welford's update, which stays accurate over millions of times).
    int64_t m_Intervals = 0;
    double m_Mean = 0;
    double m_SquaredDeviations = 0;
};
