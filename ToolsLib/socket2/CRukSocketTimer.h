// Socket timers: CRukSocketTimer, the periodic timer of one socket registry, CRukSockTimerT<T>,
// which forwards OnTimer to an owner with a timer number, and FireTimers, which fires the due
// timers of a registry after each wait.
// Thread rules: Start, Stop, IsRunning and GetPeriod may be called from any thread; construction,
// Attach and Detach belong to the registry's socket thread (or to the time before it runs or
// after it ended); OnTimer runs on the socket thread without any lock. Every schedule change and
// every heap operation holds the library lock of CRukSocketLibrary.
#pragma once

#include "threads/CRukDLink.h"

#include <atomic>
#include <cstdint>

class CRukFdSockets;
struct CRukTimerHeapNode;
class CRukTimerHeap;

class CRukSocketTimer : public CRukDLink {
public:
    // Attaches the timer, stopped, to the registry (null: detached).
    explicit CRukSocketTimer(CRukFdSockets* registry);
    // Leaves the registry and its heap.
    virtual ~CRukSocketTimer();

    CRukSocketTimer(const CRukSocketTimer&) = delete;
    CRukSocketTimer& operator=(const CRukSocketTimer&) = delete;

    // Called by FireTimers on the registry's socket thread when the timer is due.
    virtual void OnTimer() = 0;

    // (Re)schedules the timer periodMicroseconds from now; 0 keeps the current period, a period
    // below 1 stops the timer. wakeMode 0 never wakes the registry's thread, 1 wakes it unless
    // the timer was already running with a schedule that is not shorter, 2 or more always.
    void Start(int64_t periodMicroseconds, int wakeMode);
    // Clears the running flag only; the heap entry is dropped when it reaches the top.
    void Stop() { m_Running.store(false, std::memory_order_relaxed); }
    // Leaves the registry (its timer list and heap); the timer comes out stopped.
    void Detach();
    // Detach, then join the registry's timer list; the timer comes out stopped.
    void Attach(CRukFdSockets* registry);

    // Whether the timer is started.
    bool IsRunning() const { return m_Running.load(std::memory_order_relaxed); }
    // The period in microseconds, read under the library lock.
    int64_t GetPeriod() const;
    // Library time of the next firing, -1 when not scheduled; read under the library lock.
    int64_t GetDue() const;
    // The registry the timer belongs to, null when detached. The registry's socket thread.
    CRukFdSockets* GetSockets() const { return m_pSockets; }

private:
    friend void FireTimers(CRukFdSockets* registry);
    friend class CRukFdSockets;

    // Under the library lock: takes the next running timer due by now + 1 off the heap,
    // reschedules it and returns it; null when none is due. Stale entries are dropped.
    static CRukSocketTimer* TakeDue(CRukTimerHeap& heap, int64_t now);

    // The timer is started; only a running timer fires. Any thread.
    std::atomic<bool> m_Running;
    // Period in microseconds. Library lock.
    int64_t m_Period;
    // The registry the timer belongs to; null when detached. Changed only by the registry's
    // socket thread (construction, Attach, Detach) and then under the library lock, so that a
    // Start on another thread, which reads it under that lock, never inserts into the heap of
    // a registry the timer has left; that thread reads it freely.
    CRukFdSockets* m_pSockets;
    // Library time of the next firing; -1 when not scheduled. Library lock.
    int64_t m_Due;
    // The timer's entry in its registry's heap, or null. Library lock.
    CRukTimerHeapNode* m_pHeapNode;
};

// A timer that calls owner->OnTimer(number); one owner can drive several timers and tell them
// apart by their numbers. Same thread rules as CRukSocketTimer.
template <class T>
class CRukSockTimerT : public CRukSocketTimer {
public:
    CRukSockTimerT(CRukFdSockets* registry, T* owner, int number)
        : CRukSocketTimer(registry), m_pOwner(owner), m_Number(number)
    {
    }
    ~CRukSockTimerT() override { Detach(); }

    void OnTimer() override { m_pOwner->OnTimer(m_Number); }

    // The object whose OnTimer(number) this timer calls. Fixed at construction.
    T* m_pOwner;
    // The number passed to the owner. Fixed at construction.
    int m_Number;
};

// Fires every running timer of the registry that is due (at most once each), rescheduling it
// from its previous due time, or shortly after now when it has fallen behind. Exceptions that
// leave OnTimer are dropped. Registry's socket thread; does nothing without a library context.
void FireTimers(CRukFdSockets* registry);
