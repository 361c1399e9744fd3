// CMyRoundTrips: the round-trip times a sender measured, and their figures: minimum, average,
// maximum and the percentiles p50, p90 and p99, each exact (nearest rank over every time kept).
// Every time is kept, 8 bytes each; one that finds no memory left is still in the minimum,
// average and maximum, and the percentiles are then taken over the times kept.
// No lock: one thread adds, another reads only after the adding thread has ended.
#pragma once

#include "containers/CRukPtr.h"

#include <cstdint>

// The figures of a set of round-trip times, in microseconds; all 0 when m_Count is 0.
struct SMyRoundTripFigures {
    int64_t m_Count;
    int64_t m_Min;
    // The mean, rounded to the nearest microsecond.
    int64_t m_Average;
    int64_t m_Max;
    int64_t m_P50;
    int64_t m_P90;
    int64_t m_P99;
};

// The count, least, greatest and sum of a set of times (microseconds, negative allowed: a
// one-way delay between clocks that disagree), without keeping the times.
struct SMyValueRange {
    int64_t m_Count = 0;
    int64_t m_Min = 0;
    int64_t m_Max = 0;
    int64_t m_Sum = 0;

    void Add(int64_t value);
    // The mean, rounded to the nearest (halves away from zero); 0 without values.
    int64_t Average() const;
};

class CMyRoundTrips {
public:
    CMyRoundTrips();
    CMyRoundTrips(const CMyRoundTrips&) = delete;
    CMyRoundTrips& operator=(const CMyRoundTrips&) = delete;

    // One round trip of microseconds.
    void Add(int64_t microseconds);
    int64_t Count() const { return m_Range.m_Count; }
    // The figures of every time added. Sorts the times it keeps (their order means nothing),
    // so that the percentiles cost no memory of their own.
    SMyRoundTripFigures Figures() const;

    // The percent-th percentile of count values sorted in ascending order by the nearest-rank
    // method: the value at rank ceil(percent / 100 * count), counted from 1. count must be above
    // 0 and percent from 1 to 100.
    static int64_t NearestRank(const int64_t* sorted, int64_t count, int percent);

private:
    // The times, in the order they came until Figures() sorts them; elements 0 to m_Kept - 1.
    mutable CRukPtrAE<int64_t> m_Times;
    // Times kept in m_Times.
    int64_t m_Kept = 0;
    // The count, minimum, maximum and sum of every time added.
    SMyValueRange m_Range;
};
