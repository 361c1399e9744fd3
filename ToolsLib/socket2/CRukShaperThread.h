// CRukShaperThread: the traffic shaper's thread and its tree of shaper nodes. The constructor
// builds a fixed tree, a root "send" and a root "recv" (no speed limit) with a child "102400"
// each (weight 10, 10 bytes per second), and starts the thread, which runs one tick every
// 200 ms on a fixed grid: it shares out the budgets, keeps the byte counts and statistics of
// every node and wakes every attached connection limiter. Nothing attaches a limiter in this
// program, so the shaper limits nobody. The socket library context owns it and stops it with
// Stop(10000).
// Thread rules: built and destroyed by the context's thread; Run is the thread itself. The tree
// is used only under the process-wide socket lock.
#pragma once

#include "containers/CRukDList.h"
#include "containers/CRukPtr.h"
#include "socket2/CRukTcpShaper.h"
#include "threads/CRukThread.h"

#include <atomic>
#include <cstdint>

class CRukShaperThread : public CRukThread {
public:
    // Interval between two ticks, in milliseconds, and ticks per second.
    static const int kTickMilliseconds = 200;
    static const int kTicksPerSecond = 5;

    // Something a user of the shaper hangs on the thread; deleted with it. None in this program.
    class Extension {
    public:
        virtual ~Extension() {}
    };

    // Takes a reference on the socket lock, builds the tree and starts the thread.
    CRukShaperThread();
    // Stops the thread (at most 10000 ms), tears the tree down under the socket lock and gives
    // the socket lock's reference back.
    ~CRukShaperThread() override;

    // Ticks every 200 ms on the grid that began when the thread started; a late tick runs at
    // once. Ends (result 0) when a stop is asked for.
    int32_t Run() override;

    // One tick, under the socket lock. The thread's own step; a test that stopped the thread
    // may drive the shaper with it.
    void Tick();

    // The tree; stable until destruction. Read them under the socket lock while the thread runs.
    CRukDList<CRukTcpShaper>& Roots() { return m_Roots; }
    CRukTcpShaper* SendRoot() const { return m_pSendRoot; }
    CRukTcpShaper* RecvRoot() const { return m_pRecvRoot; }
    CRukTcpShaper* SendChild() const { return m_pSendChild; }
    CRukTcpShaper* RecvChild() const { return m_pRecvChild; }
    // Tick within the second (0 to 4) and seconds so far. Socket lock.
    int32_t TickCounter() const { return m_TickCounter; }
    int32_t SecondCounter() const { return m_SecondCounter; }
    // Ticks run so far; any thread.
    long TicksRun() const { return m_TicksRun.load(std::memory_order_relaxed); }
    // Connections woken by the last tick. Socket lock.
    uint64_t LastWakeCount() const { return m_LastWakeCount; }

private:
    // Destroys `node` and its subtree from the leaves up; a root also leaves the root list.
    static void TearDown(CRukTcpShaper* node);

    // Root nodes; the list does not own them (the teardown does). Socket lock.
    CRukDList<CRukTcpShaper> m_Roots;
    CRukTcpShaper* m_pSendRoot;
    CRukTcpShaper* m_pRecvRoot;
    CRukTcpShaper* m_pSendChild;
    CRukTcpShaper* m_pRecvChild;
    // 0 to 4; wraps to 0 on a second tick. Socket lock.
    int32_t m_TickCounter;
    // Seconds counted by the ticks. Socket lock.
    int32_t m_SecondCounter;
    // Owned; null in this program.
    Extension* m_pExtension;
    // The limiters to wake, kept between ticks so a tick allocates nothing. Socket lock.
    CRukPtrAE<CRukTcpLLShaper*> m_WakeList;
    uint64_t m_LastWakeCount;
    // Ticks run; written by the shaper thread.
    std::atomic<long> m_TicksRun;
};
