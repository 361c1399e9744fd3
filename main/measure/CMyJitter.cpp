// The interarrival jitter of numbered datagrams.
#include "measure/CMyJitter.h"

#include <cmath>

void CMyJitter::Add(int64_t arrival, int64_t sendTime)
{
    if (m_bPrevious) {
        const int64_t interval = arrival - m_PrevArrival;
        ++m_Intervals;
        const double delta = double(interval) - m_Mean;
        m_Mean += delta / double(m_Intervals);
        m_SquaredDeviations += delta * (double(interval) - m_Mean);
        if (sendTime != 0 && m_PrevSend != 0) {
            // The two clocks need not agree: only the difference of their differences counts.
            const int64_t d = interval - (sendTime - m_PrevSend);
            const int64_t magnitude = d < 0 ? -d : d;
            m_Scaled += magnitude - ((m_Scaled + 8) >> 4);
            ++m_Estimates;
        }
    }
    m_bPrevious = true;
    m_PrevArrival = arrival;
    m_PrevSend = sendTime;
}

void CMyJitter::Break()
{
    m_bPrevious = false;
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
