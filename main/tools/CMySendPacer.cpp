// The schedule and payloads of a sender under the load options.
#include "tools/CMySendPacer.h"

#include "measure/CMySequenceTracker.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/CRukSocket.h"
#include "threads/RukClock.h"

#include <cstdio>
#include <cstring>

namespace {
// Room for a payload of text only: "Data #", 18 digits and the zero byte.
const int kTextRoom = 32;
// The shortest timer period: a shorter interval sends several datagrams per tick.
const int64_t kShortestTick = 1000;
}  // namespace

CMySendPacer::CMySendPacer(const SMySendLoad& load, int64_t firstNumber)
    : m_Load(load),
      m_FirstNumber(firstNumber),
      m_pPayload(new char[size_t(load.m_Size > kTextRoom ? load.m_Size : kTextRoom)])
{
    SetDatagramBytes(load.m_Size);
}

void CMySendPacer::SetDatagramBytes(int bytes)
{
    m_DatagramBytes = bytes;
}

uint64_t CMySendPacer::BytesBefore(uint64_t k) const
{
    if (m_DatagramBytes > 0)
        return k * uint64_t(m_DatagramBytes);
    // "Data #", the number's digits and the zero byte, for the numbers first to first + k - 1.
    const uint64_t first = uint64_t(m_FirstNumber);
    const uint64_t end = first + k;
    uint64_t total = 7 * k;
    uint64_t low = 0;
    for (uint64_t digits = 1, high = 10; low < end; ++digits, low = high, high *= 10) {
        const uint64_t from = first > low ? first : low;
        const uint64_t to = end < high ? end : high;
        if (from < to)
            total += digits * (to - from);
    }
    return total;
}

int64_t CMySendPacer::DueAfter(uint64_t k) const
{
    if (m_Load.m_Rate > 0)
        return int64_t(MulDiv64(BytesBefore(k) * 8, 1000000, uint64_t(m_Load.m_Rate)));
    return int64_t(k) * m_Load.m_Interval;
}

CMySendPacer::~CMySendPacer()
{
    delete[] m_pPayload;
}

int64_t CMySendPacer::TickPeriod() const
{
    const int64_t interval = DueAfter(1);
    return interval > kShortestTick ? interval : kShortestTick;
}

void CMySendPacer::Start(int64_t now)
{
    if (m_Start >= 0)
        return;
    m_Start = now;
    if (m_Load.m_Duration > 0) {
        m_End = now + m_Load.m_Duration;
        m_Grace = NeedsTicks() ? TickPeriod() : 0;
    }
}

int32_t CMySendPacer::DueBy(int64_t now) const
{
    if (m_Start < 0 || now < m_Start)
        return 0;
    if (!NeedsTicks())
        return m_Load.m_Count;
    // Those due by now and, under a duration, before its end: the due times grow with k, so the
    // first not yet due is found by halving.
    const int64_t elapsed = (m_End >= 0 && now >= m_End ? m_End - 1 : now) - m_Start;
    if (m_Load.m_Rate == 0) {
        const int64_t due = elapsed / m_Load.m_Interval + 1;
        return due < m_Load.m_Count ? int32_t(due) : m_Load.m_Count;
    }
    uint64_t low = 0;                          // due
    uint64_t high = uint64_t(m_Load.m_Count);  // the first not due is at most this
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        if (DueAfter(middle) <= elapsed)
            low = middle;
        else
            high = middle;
    }
    return int32_t(high);
}

int CMySendPacer::MakePayload(int64_t stamp)
{
    return CMySequenceTracker::MakePayload(m_pPayload, uint64_t(m_FirstNumber + m_Done), m_Load.m_Size, stamp);
}

int64_t CMySendPacer::Now()
{
    return GetAbsTime();
}

int CMySendPacer::WriteMode(ENext next, CRukFdSockets* registry)
{
    switch (next) {
    case eGoOn:
        registry->WakeThread();
        return eWrite;
    case eWaitForRoom:
        return eWrite;
    case eAllSent:
    case eWaitForTick:
        break;
    }
    return eDisableWrite;
}

void CMySendPacer::ReportFailure(const char* text)
{
    if (m_LastFailure == CRukString(text))
        return;
    m_LastFailure = CRukString(text);
    fprintf(stderr, "Error: %s\n", text);
}
