// CRukShaperThread: the traffic shaper's thread. It ticks every 200 ms; the shaper's tree of rate
// nodes is not part of it yet, so a tick does nothing. The socket library context owns it and
// stops it with Stop(10000).
// Thread rules: built and destroyed by the context's thread; Run is the thread itself.
#pragma once

#include "threads/CRukThread.h"

#include <atomic>

class CRukShaperThread : public CRukThread {
public:
    // Interval between two ticks, in milliseconds.
    static const int kTickMilliseconds = 200;

    // Starts the thread at once.
    CRukShaperThread();
    // Stops the thread and waits for it.
    ~CRukShaperThread() override;

    // Ticks every 200 ms until a stop is requested.
    int Run() override;

    // Number of ticks so far. Any thread.
    long Ticks() const { return m_Ticks.load(std::memory_order_relaxed); }

private:
    // Ticks done; written by the shaper thread only.
    std::atomic<long> m_Ticks;
};
