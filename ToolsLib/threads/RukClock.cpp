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
    // Process clock reading taken right before the wall clock below.
    uint64_t m_BaseMicroseconds;
    // Wall clock at that moment, microseconds since 1970.
    int64_t m_WallBaseUs;
};
AbsTimeBase g_AbsBase;
std::once_flag g_AbsBaseOnce;

int64_t WallClockMicroseconds()
{
    FILETIME ft;
    plat::GetSystemTimeAsFileTime(&ft);
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    t -= kFileTimeTo1970;
    return static_cast<int64_t>((t / 10000000) * 1000000 + (t % 10000000) / 10);
}

void InitAbsTime()
{
    // The base is read right before the wall clock so that both describe the same moment.
    g_AbsBase.m_BaseMicroseconds = CRukCalibratingClock::Process().Microseconds();
    g_AbsBase.m_WallBaseUs = WallClockMicroseconds();
}

// Reads the performance counter and the time-stamp counter as one moment: of three tries, the
// pair whose counter readings lie closest together, the time-stamp value taken in their middle
// (a thread moved off its processor between the readings would spoil the pair).
void ReadCounterPair(uint64_t* performance, uint64_t* stamp)
{
    uint64_t bestSpan = ~0ull;
    *performance = *stamp = 0;
    for (int i = 0; i < 3; ++i) {
        LARGE_INTEGER q;
        q.QuadPart = 0;
        const uint64_t before = plat::ReadTimeStampCounter();
        plat::QueryPerformanceCounter(&q);
        const uint64_t after = plat::ReadTimeStampCounter();
        if (after - before < bestSpan) {
            bestSpan = after - before;
            *performance = static_cast<uint64_t>(q.QuadPart);
            *stamp = before + (after - before) / 2;
        }
    }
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

CRukCalibratingClock::CRukCalibratingClock(uint64_t window)
{
    LARGE_INTEGER frequency;
    frequency.QuadPart = 0;
    plat::QueryPerformanceFrequency(&frequency);
    m_Frequency = frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart) : 1;
    m_Window = MulDiv64(window, m_Frequency, 1000000);
    ReadCounterPair(&m_OriginPerformance, &m_OriginStamp);
}

CRukCalibratingClock& CRukCalibratingClock::Process()
{
    // Made by the first reader of any clock of the process; its window starts then.
    static CRukCalibratingClock s_Clock(kWindow);
    return s_Clock;
}

uint64_t CRukCalibratingClock::Microseconds()
{
    const uint64_t ticks = m_TicksPerSecond.load(std::memory_order_acquire);
    uint64_t result;
    if (ticks != 0) {
        result = MulDiv64(plat::ReadTimeStampCounter() - m_OriginStamp, 1000000, ticks);
    } else {
        LARGE_INTEGER q;
        q.QuadPart = 0;
        plat::QueryPerformanceCounter(&q);
        uint64_t elapsed = static_cast<uint64_t>(q.QuadPart) - m_OriginPerformance;
        // The first reading after the window ends the calibration. At that reading both ways of
        // counting give the same time, so the change of counter leaves no step.
        if (elapsed >= m_Window && elapsed > 0) {
            uint64_t performance = 0, stamp = 0;
            ReadCounterPair(&performance, &stamp);
            elapsed = performance - m_OriginPerformance;
            uint64_t expected = 0;
            m_TicksPerSecond.compare_exchange_strong(
                expected, MulDiv64(stamp - m_OriginStamp, m_Frequency, elapsed), std::memory_order_acq_rel);
        }
        result = MulDiv64(elapsed, 1000000, m_Frequency);
    }
    // Readings of two threads around the change, or of two processors whose counters differ a
    // little, may disagree by a few microseconds: the clock keeps its highest reading.
    uint64_t last = m_Last.load(std::memory_order_relaxed);
    while (result > last) {
        if (m_Last.compare_exchange_weak(last, result, std::memory_order_relaxed))
            return result;
    }
    return last;
}

uint64_t CRukCalibratingClock::WaitForTicksPerSecond()
{
    for (;;) {
        const uint64_t ticks = m_TicksPerSecond.load(std::memory_order_acquire);
        if (ticks != 0)
            return ticks;
        LARGE_INTEGER q;
        q.QuadPart = 0;
        plat::QueryPerformanceCounter(&q);
        const uint64_t elapsed = static_cast<uint64_t>(q.QuadPart) - m_OriginPerformance;
        if (elapsed < m_Window)
            plat::Sleep(static_cast<DWORD>(MulDiv64(m_Window - elapsed, 1000, m_Frequency) + 1));
        (void)Microseconds();
    }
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
                made->m_TicksPerSecond = CRukCalibratingClock::Process().WaitForTicksPerSecond();
                made->m_BaseCounter = made->m_LastCounter = plat::ReadTimeStampCounter();
                made->m_LastElapsed = 0;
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
    const uint64_t now = CRukCalibratingClock::Process().Microseconds();
    return static_cast<int64_t>(now - g_AbsBase.m_BaseMicroseconds) + g_AbsBase.m_WallBaseUs;
}
