// CRukThreadWake: how a socket thread's wait is cut short: its wake event, and the note a thread
// leaves when it wakes itself. CRukSockThread is one; its registry reaches it through this class
// alone, without depending on the thread's commands and children.
// Thread rules: Wake may be called from any thread; TakeSelfWake belongs to the socket thread.
#pragma once

#include "plat_types.h"

#include <atomic>

class CRukThreadWake {
public:
    CRukThreadWake(const CRukThreadWake&) = delete;
    CRukThreadWake& operator=(const CRukThreadWake&) = delete;

    // Makes the current or next wait end at once: sets the wake event, or, when the socket
    // thread wakes itself (a callback that wants another pass at once), only notes it, since its
    // next wait has not begun (TakeSelfWake). Any thread.
    void Wake();
    // Whether the socket thread woke itself since the last call; clears the note. Socket thread.
    bool TakeSelfWake();
    // The wake event (manual-reset).
    HANDLE GetWakeEvent() const { return m_hWakeEvent; }

protected:
    // No event yet, no running thread; the owner creates the event.
    CRukThreadWake() : m_hWakeEvent(nullptr), m_RunningThreadId(0), m_SelfWake(false) {}
    ~CRukThreadWake() = default;

    // Set to cut a wait short; reset by the wait it ended. Closed under the socket lock.
    HANDLE m_hWakeEvent;
    // Id of the thread running the socket thread, 0 before and after; lets Wake recognise the
    // thread waking itself. Written by the socket thread, read by any thread.
    std::atomic<DWORD> m_RunningThreadId;
    // Set when the socket thread woke itself: its next wait does not sleep. Socket thread.
    bool m_SelfWake;
};
