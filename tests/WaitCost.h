// "A wait must sleep, not spin", measured once for every test that checks it: a wait runs on a
// thread of its own, which notes what the wait returned, how long it lasted and the processor
// time it used, and, when asked, first how much processor time a busy loop gets now (the
// machine may be shared, so a wait's processor time is judged against what spinning would get).
#pragma once

#include "platform/plat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace waitcost {

// Milliseconds of a steady clock.
inline int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Processor time (microseconds) that the calling thread gets per millisecond of a busy loop
// that runs for `milliseconds`.
inline double BusyCpuPerMs(int64_t milliseconds)
{
    uint64_t cpuStart = plat::GetThreadCpuTimeMicroseconds();
    int64_t start = SteadyMs();
    volatile uint64_t sink = 0;
    while (SteadyMs() - start < milliseconds)
        for (int i = 0; i < 1000; ++i)
            sink = sink + i;
    return static_cast<double>(plat::GetThreadCpuTimeMicroseconds() - cpuStart) /
           static_cast<double>(SteadyMs() - start);
}

// One wait, run on a thread that the constructor starts. The members are written by that
// thread before it ends and read by the test after Join.
class CMeasuredWait {
public:
    // Starts the thread; with `calibrate` it measures BusyCpuPerMs(300) before the wait.
    CMeasuredWait(std::function<DWORD()> wait, bool calibrate) : m_Wait(std::move(wait)), m_Calibrate(calibrate)
    {
        unsigned id = 0;
        m_Thread = reinterpret_cast<HANDLE>(plat::_beginthreadex(nullptr, 0, &Run, this, 0, &id));
    }
    // Waits for the thread (a wait that never ends fails the test through Join first).
    ~CMeasuredWait()
    {
        if (m_Thread) {
            plat::WaitForSingleObject(m_Thread, INFINITE);
            plat::CloseHandle(m_Thread);
        }
    }
    CMeasuredWait(const CMeasuredWait&) = delete;
    CMeasuredWait& operator=(const CMeasuredWait&) = delete;

    // Whether the thread was started.
    bool Started() const { return m_Thread != nullptr; }
    // Whether the thread is still in its wait.
    bool Running() const { return plat::WaitForSingleObject(m_Thread, 0) == WAIT_TIMEOUT; }
    // Waits up to `milliseconds` for the thread to end; true when it did.
    bool Join(DWORD milliseconds) const { return plat::WaitForSingleObject(m_Thread, milliseconds) == WAIT_OBJECT_0; }

    // Spinning would take about busy * waited; sleeping takes next to nothing. Needs calibrate.
    ::testing::AssertionResult SleptComparedWithSpinning() const
    {
        const double limit = m_BusyCpuPerMs.load() * static_cast<double>(m_WaitedMs.load()) / 4 + 2000;
        if (static_cast<double>(m_CpuMicroseconds.load()) < limit)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_CpuMicroseconds.load() << " us of processor time in "
                                             << m_WaitedMs.load() << " ms of waiting, limit " << limit << " us";
    }

    // What the wait returned; WAIT_FAILED until it did.
    std::atomic<DWORD> m_Result{WAIT_FAILED};
    // How long the wait lasted, in milliseconds.
    std::atomic<int64_t> m_WaitedMs{0};
    // Processor time the waiting thread used during the wait, in microseconds.
    std::atomic<uint64_t> m_CpuMicroseconds{0};
    // BusyCpuPerMs measured before the wait; 0 without calibrate.
    std::atomic<double> m_BusyCpuPerMs{0};

private:
    static unsigned PLAT_STDCALL Run(void* self)
    {
        CMeasuredWait* measured = static_cast<CMeasuredWait*>(self);
        if (measured->m_Calibrate)
            measured->m_BusyCpuPerMs = BusyCpuPerMs(300);
        uint64_t cpuStart = plat::GetThreadCpuTimeMicroseconds();
        int64_t start = SteadyMs();
        measured->m_Result = measured->m_Wait();
        measured->m_WaitedMs = SteadyMs() - start;
        measured->m_CpuMicroseconds = plat::GetThreadCpuTimeMicroseconds() - cpuStart;
        return 0;
    }

    // The wait to measure. Fixed at construction.
    std::function<DWORD()> m_Wait;
    // Whether the thread measures a busy loop first. Fixed at construction.
    bool m_Calibrate;
    // The measuring thread, or null when it could not be started.
    HANDLE m_Thread;
};

}  // namespace waitcost
