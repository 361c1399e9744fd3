// CRukWin32Event: a lock plus a manual-reset event with waiter counting. Waiters block in Wait;
// SignalAll wakes every thread waiting at that moment, Pulse a given number of them. With the
// manual flag set the event stays signalled for every later Wait until the owner calls Reset.
// Any thread may wait or signal; the counters are kept under the object's own lock and the event
// is waited on outside it.
#pragma once

#include "threads/CRukWin32Lock.h"

#include <cstdint>

class CRukWin32Event {
public:
    // A non-signalled event; `manual` set means a woken waiter never resets it.
    explicit CRukWin32Event(bool manual = false);
    // Closes the handles (see Close).
    ~CRukWin32Event();
    CRukWin32Event(const CRukWin32Event&) = delete;
    CRukWin32Event& operator=(const CRukWin32Event&) = delete;

    // Waits at most `milliseconds` for a wake-up. True when the caller was woken by a signal,
    // false when the time ran out or the wait failed. A waiter that finds the event set but no
    // wake-up left for it resets the event and waits again for the full time.
    bool Wait(DWORD milliseconds);

    // Wakes every thread waiting now: pending = waiters, no pulse count, the event is set.
    void SignalAll();

    // Wakes up to `count` of the threads waiting now; the event is reset when the last of those
    // wake-ups has been taken. Does nothing when no thread waits or count is not positive.
    void Pulse(int32_t count);

    // Takes the event back to not signalled and forgets wake-ups not yet taken; how the owner of
    // a manual event ends a signal.
    void Reset();

    // Closes the event (unless it is borrowed) and the mutex. Called by the destructor; further
    // calls do nothing.
    void Close();

    // Observers (a snapshot taken under the lock).
    int32_t Waiters();
    int32_t Pending();
    int32_t Pulses();
    bool IsManual() const { return m_Manual != 0; }

private:
    // Guards the counters below and the event's reset and set.
    CRukWin32Lock m_Lock;
    // 1: a woken waiter never resets the event; its owner does (Reset). Set at construction.
    uint8_t m_Manual;
    // The manual-reset event, created not signalled; null after Close.
    HANDLE m_hEvent;
    // Greater than 0 when the event handle belongs to someone else and is not closed here.
    int32_t m_Borrowed;
    // Threads currently inside Wait. Under m_Lock.
    int32_t m_Waiters;
    // Wake-ups granted and not yet taken. Under m_Lock.
    int32_t m_Pending;
    // Wake-ups to hand out before the event is reset; 0 after SignalAll. Under m_Lock.
    int32_t m_Pulses;
};
