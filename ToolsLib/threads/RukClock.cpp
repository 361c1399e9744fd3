#include "threads/RukClock.h"

#include "platform/plat.h"
#include "threads/CRukCountedMutex.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
const uint64_t kFileTimeTo1970 = 116444736000000000ull;

// The process calibration; written once under the clock's mutex.
CRukClockCalibration* g_pProcessClock = nullptr;

// State of GetAbsTime: set by its one-time initialisation, then only read.
struct AbsTimeBase {
    uint64_t m_TicksPerSecond;
    uint64_t m_BaseCounter;
    int64_t m_WallBaseUs;
};
AbsTimeBase g_AbsBase;
std::once_flag g_AbsBaseOnce;
// Highest counter reading seen by any GetAbsTime call; raised by compare-and-swap.
std::atomic<uint64_t> g_AbsLastCounter{0};

int64_t WallClockMicroseconds()
{
    FILETIME ft;
    plat::GetSystemTimeAsFileTime(&ft);
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    t -= kFileTimeTo1970;
    return static_cast<int64_t>((t / 10000000) * 1000000 + (t % 10000000) / 10);
}

// Raises the shared last counter to `reading` unless that is behind it; returns the value the
// counter holds afterwards.
uint64_t RaiseLastCounter(uint64_t reading)
{
    uint64_t last = g_AbsLastCounter.load(std::memory_order_relaxed);
    while (static_cast<int64_t>(reading - last) >= 0) {
        if (g_AbsLastCounter.compare_exchange_weak(last, reading, std::memory_order_relaxed))
            return reading;
    }
    return last;
}

void InitAbsTime()
{
    g_AbsBase.m_TicksPerSecond = GetProcessClock().m_TicksPerSecond;
    uint64_t first = plat::ReadTimeStampCounter();
    g_AbsLastCounter.store(first, std::memory_order_relaxed);
    // The base is read right before the wall clock so that both describe the same moment.
    uint64_t base = plat::ReadTimeStampCounter();
    if (static_cast<int64_t>(base - first) < 0)
        base = first;
    else
        g_AbsLastCounter.store(base, std::memory_order_relaxed);
    g_AbsBase.m_BaseCounter = base;
    g_AbsBase.m_WallBaseUs = WallClockMicroseconds();
}

}  // namespace

uint64_t MulDiv64(uint64_t a, uint64_t b, uint64_t c)
{
    if (c == 0)
        return 0;
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product / c);
}

void CalibrateClock(CRukClockCalibration* out)
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    plat::QueryPerformanceFrequency(&frequency);
    out->m_BaseCounter = out->m_LastCounter = plat::ReadTimeStampCounter();
    out->m_LastElapsed = 0;

    LARGE_INTEGER q1, q2;
    q1.QuadPart = q2.QuadPart = 0;
    plat::QueryPerformanceCounter(&q1);
    uint64_t c1 = plat::ReadTimeStampCounter();
    plat::Sleep(100);
    plat::QueryPerformanceCounter(&q2);
    uint64_t c2 = plat::ReadTimeStampCounter();
    out->m_TicksPerSecond =
        MulDiv64(c2 - c1, static_cast<uint64_t>(frequency.QuadPart), static_cast<uint64_t>(q2.QuadPart - q1.QuadPart));

    out->m_BaseCounter = out->m_LastCounter = plat::ReadTimeStampCounter();
    out->m_LastElapsed = 0;
}

const CRukClockCalibration& GetProcessClock()
{
    struct ClockTag {};
    CRukCountedMutex* mutex = CRukGlobalCountedMutex<ClockTag>();
    if (mutex) {
        CRukCountedMutexHold hold(mutex);
        if (g_pProcessClock == nullptr) {
            CRukClockCalibration* made = new (std::nothrow) CRukClockCalibration();
            if (made) {
                CalibrateClock(made);
                g_pProcessClock = made;
            }
        }
        if (g_pProcessClock)
            return *g_pProcessClock;
    }
    // Without a mutex or memory: a calibration made on demand, once, and kept.
    static CRukClockCalibration s_Fallback = [] {
        CRukClockCalibration c{};
        CalibrateClock(&c);
        return c;
    }();
    return s_Fallback;
}

int64_t GetAbsTime()
{
    std::call_once(g_AbsBaseOnce, InitAbsTime);
    uint64_t last = RaiseLastCounter(plat::ReadTimeStampCounter());
    return static_cast<int64_t>(MulDiv64(last - g_AbsBase.m_BaseCounter, 1000000, g_AbsBase.m_TicksPerSecond)) +
           g_AbsBase.m_WallBaseUs;
}
