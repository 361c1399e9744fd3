// The interarrival jitter of numbered datagrams.
#include "measure/CMyJitter.h"

#include <cmath>

namespace {

// Whether two transits are at most a day apart. Each is the difference of two times in 0 to
// INT64_MAX, so their distance is below 2^64 and exact in unsigned arithmetic.
bool Close(int64_t a, int64_t b)
{
    const uint64_t distance = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
    return distance <= uint64_t(CMyJitter::kMaxTransitChange);
}

}  // namespace

void CMyJitter::Add(int64_t arrival, int64_t sendTime)
{
    if (m_bPrevious) {
        const int64_t interval = arrival - m_PrevArrival;
        ++m_Intervals;
        const double delta = double(interval) - m_Mean;
        m_Mean += delta / double(m_Intervals);
        m_SquaredDeviations += delta * (double(interval) - m_Mean);
    }
    m_bPrevious = true;
    m_PrevArrival = arrival;
    if (sendTime <= 0 || arrival < 0) {
        m_bTransit = false;
        m_bCandidate = false;
        return;
    }
    // The two clocks need not agree: only the change of the transit counts. Both times are not
    // negative, so the transit cannot overflow.
    const int64_t transit = arrival - sendTime;
    if (m_bTransit && !Close(transit, m_Transit)) {
        if (!(m_bCandidate && Close(transit, m_Candidate))) {
            // Not the stream's time, or the first of a new one: kept aside for the next.
            ++m_Ignored;
            m_bCandidate = true;
            m_Candidate = transit;
            return;
        }
        // Two in a row agree with each other and not with the one used before: that one was
        // the odd time, and the stream goes on from the pair.
        m_Transit = m_Candidate;
    }
    if (m_bTransit) {
        const int64_t d = transit - m_Transit;
        const int64_t magnitude = d < 0 ? -d : d;
        m_Scaled += magnitude - ((m_Scaled + 8) >> 4);
        ++m_Estimates;
    }
    m_bTransit = true;
    m_Transit = transit;
    m_bCandidate = false;
}

void CMyJitter::Break()
{
    m_bPrevious = false;
    m_bTransit = false;
    m_bCandidate = false;
}

CMyJitter::EKind CMyJitter::Kind() const
{
    if (m_Estimates > 0)
        return eEstimate;
    return m_Intervals >= 2 ? eSpread : eNone;
}

int64_t CMyJitter::Microseconds() const
{
    switch (Kind()) {
    case eEstimate:
        return (m_Scaled + 8) >> 4;
    case eSpread:
        return int64_t(std::llround(std::sqrt(m_SquaredDeviations / double(m_Intervals))));
    case eNone:
        break;
    }
    return 0;
}
