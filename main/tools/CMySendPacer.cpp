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
}

CMySendPacer::~CMySendPacer()
{
    delete[] m_pPayload;
}

int64_t CMySendPacer::TickPeriod() const
{
    return m_Load.m_Interval > kShortestTick ? m_Load.m_Interval : kShortestTick;
}

void CMySendPacer::Start(int64_t now)
{
    if (m_Start < 0)
        m_Start = now;
}

int32_t CMySendPacer::DueBy(int64_t now) const
{
    if (m_Start < 0 || now < m_Start)
        return 0;
    if (m_Load.m_Interval == 0)
        return m_Load.m_Count;
    const int64_t due = (now - m_Start) / m_Load.m_Interval + 1;
    return due < m_Load.m_Count ? int32_t(due) : m_Load.m_Count;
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
