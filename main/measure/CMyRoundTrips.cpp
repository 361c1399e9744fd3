// Round-trip times and their percentiles.
#include "measure/CMyRoundTrips.h"

#include <algorithm>

CMyRoundTrips::CMyRoundTrips() : m_Times(0, -1) {}

void SMyValueRange::Add(int64_t value)
{
    if (m_Count == 0 || value < m_Min)
        m_Min = value;
    if (m_Count == 0 || value > m_Max)
        m_Max = value;
    m_Sum += value;
    ++m_Count;
}

int64_t SMyValueRange::Average() const
{
    if (m_Count == 0)
        return 0;
    return m_Sum >= 0 ? (m_Sum + m_Count / 2) / m_Count : -((-m_Sum + m_Count / 2) / m_Count);
}

void CMyRoundTrips::Add(int64_t microseconds)
{
    m_Range.Add(microseconds);
    int64_t& slot = m_Times.GetAt(uint64_t(m_Kept));
    if (uint64_t(m_Kept) < m_Times.Count()) {
        slot = microseconds;
        ++m_Kept;
    }
}

int64_t CMyRoundTrips::NearestRank(const int64_t* sorted, int64_t count, int percent)
{
    // ceil(percent * count / 100) in whole numbers; a rank below 1 (a tiny percent of a few
    // values) is the first.
    int64_t rank = (int64_t(percent) * count + 99) / 100;
    if (rank < 1)
        rank = 1;
    return sorted[rank - 1];
}

SMyRoundTripFigures CMyRoundTrips::Figures() const
{
    SMyRoundTripFigures figures = {m_Range.m_Count, m_Range.m_Min, m_Range.Average(), m_Range.m_Max, 0, 0, 0};
    if (m_Range.m_Count == 0)
        return figures;
    if (m_Kept == 0)
        return figures;
    // Their order matters to nothing else: the times are sorted where they are.
    std::sort(m_Times.Data(), m_Times.Data() + m_Kept);
    const int64_t* sorted = m_Times.Data();
    figures.m_P50 = NearestRank(sorted, m_Kept, 50);
    figures.m_P90 = NearestRank(sorted, m_Kept, 90);
    figures.m_P99 = NearestRank(sorted, m_Kept, 99);
    return figures;
}
