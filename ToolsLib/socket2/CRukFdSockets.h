// CRukFdSockets: the socket registry of one socket thread. It owns the sockets registered with
// it, keeps each one's fd mode, turns modes into Winsock event selections, waits on every
// socket's event, the owning thread's wake event and the next timer at once, and after each wait
// calls the sockets' Notify_* operations in a fixed order. It also holds its timers' heap.
// Thread rules: everything runs on the owning socket thread (or before it starts / after it
// ended), except WakeThread, which any thread may call, and the heap, which timers reach from
// any thread under the library lock.
#pragma once

#include "containers/CRukDList.h"
#include "containers/CRukPtr.h"
#include "containers/CRukUnivHash_New.h"
#include "socket2/CRukSocket.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukTimerHeap.h"

#include "plat_types.h"

#include <cstdint>

class CRukSockThread;
class CRukThreadWake;

// Process-wide trace level of the socket library, 0 at start; nothing in the program raises it.
// Above 200 the registration trace lines are printed, above 99 those of DeleteAllSockets.
extern int g_SockTraceLevel;

// The process-wide event that is never set: stands in a wait slot that must not fire.
HANDLE GetNeverEvent();
// The process-wide event that is always set: stands in a wait slot that must end the wait.
HANDLE GetAlwaysEvent();

class CRukFdSockets : public CRukEnum {
public:
    // Most sockets one registry serves: three wait slots each plus two for the wake event stay
    // within the platform's 64 objects per wait.
    static const int kMaxSockets = 20;
    // Wait slots of one wait.
    static const int kWaitSlots = 3 * kMaxSockets + 2;
    // Microseconds after the earliest due time at which a wait ends, so that the timer is due
    // when FireTimers looks.
    static const int64_t kPastDue = 998;
    // The mode flags (eRead to eSuspend) whose change may change a socket's wait set.
    static const int kModeFlags = 0x1F;

    // A registry owned by `thread`, whose waits `wake` cuts short (null: no thread to wake; the
    // socket thread passes itself twice). Raises "Data alloc in CRukFdSockets::CRukFdSockets()"
    // when its arrays cannot be allocated.
    explicit CRukFdSockets(CRukSockThread* thread, CRukThreadWake* wake = nullptr);
    // Detaches every timer still attached and frees the heap; does not delete sockets.
    ~CRukFdSockets() override;

    CRukFdSockets(const CRukFdSockets&) = delete;
    CRukFdSockets& operator=(const CRukFdSockets&) = delete;

    // Registers the socket in mode eAll and selects its events. A socket already registered is
    // registered afresh. Raises a socket error (without the socket) when the registry already
    // serves kMaxSockets sockets.
    void AddSocket(CRukSocket* socket);
    // Takes the socket out of the table without touching its event selection; true when it was
    // registered. Called by the socket's destructor.
    bool RemoveSocket(CRukSocket* socket);
    // Applies a change word to the socket's mode and updates its event selection; always true.
    bool SetFdMode(CRukSocket* socket, int change);
    // The mode the table holds for the socket; 0 when it is not registered.
    int GetFdMode(CRukSocket* socket);
    // Stores a mode in the table without touching the selection, the socket's copy or the
    // rebuild flag (ready marks); does nothing for a socket that is not registered.
    void StoreMode(CRukSocket* socket, int mode);

    // Ready marks: eReadReady says data (or the end, or an error) is waiting to be read,
    // eWriteReady that a send would take bytes. They live in the table only, so that setting
    // one never rebuilds a wait. Who records what:
    // - the registry, after each wait, sets both from the socket's event record (TakeEvents;
    //   a stream socket's rules are in CRukTcpSocket::TakeWakeEvents) and an accept event;
    // - a stream socket's Recv sets or clears eReadReady from a peek after each receive and
    //   clears it when nothing was there; its Send clears eWriteReady;
    // - a datagram socket's receive clears eReadReady after each datagram and when none was
    //   there (its read events, not the mark, call it again).
    // Everyone else only reads them. Sets or clears one mark of a registered socket; false
    // (nothing recorded) when the socket is not registered.
    bool RecordReady(CRukSocket* socket, int mark, bool ready);
    // Selects the events a socket in `mode` waits for, without touching the table, the socket's
    // mode copy or the rebuild flag.
    static void SelectEventsFor(CRukSocket* socket, int mode);
    // Whether the socket is registered.
    bool IsRegistered(CRukSocket* socket);
    // Number of registered sockets.
    int GetSocketCount();

    // One wait and dispatch: 1 when a socket or limiter slot ended the wait, 0 when the wake
    // event or the time-out did, -1 when the wait failed.
    int WaitAndDispatch();
    // Fires the due timers (see FireTimers).
    void FireTimers();
    // Deletes every registered socket.
    void DeleteAllSockets();

    // The wait time-out in microseconds before the rebuild flag is considered: the configured
    // time-out, shortened to kPastDue microseconds after the earliest running timer's due time.
    // Drops stopped timers' entries from the top of the heap on the way.
    int64_t ComputeTimeout();
    // The milliseconds a wait of `microseconds` lasts; a remainder below 1 ms is dropped.
    static DWORD ToWaitMilliseconds(int64_t microseconds);

    // The thread that owns the registry, or null.
    CRukSockThread* GetThread() const { return m_pThread; }
    // Sets the owning thread's wake event, so that its wait ends early. Any thread.
    void WakeThread();
    // Sets the longest wait when no timer is due sooner.
    void SetWaitTimeout(int32_t seconds, int32_t microseconds);
    // Whether the next wait will use a zero time-out because a wait set changed.
    bool IsRebuildPending() const { return m_Rebuild != 0; }
    // Milliseconds the last wait was given. Registry's thread.
    DWORD GetLastWaitMilliseconds() const { return m_LastWaitMs; }
    // Number of waits done so far. Registry's thread.
    uint64_t GetWaitCount() const { return m_WaitCount; }

    // The timers attached to this registry, for reading. Registry's thread.
    const CRukDList<CRukSocketTimer>& Timers() const { return m_Timers; }
    // The due times of the running timers, for reading. Library lock.
    const CRukTimerHeap& TimerHeap() const { return m_Heap; }

private:
    // Timers add themselves to the list and keep their due times in the heap, which
    // FireTimers takes the due ones from.
    friend class CRukSocketTimer;
    friend void FireTimers(CRukFdSockets* registry);

    // Wait time-out, seconds part (20 after construction). Registry's thread.
    int32_t m_WaitSeconds;
    // Wait time-out, microseconds part (0 after construction). Registry's thread.
    int32_t m_WaitMicroseconds;
    // Set when a socket's wait set may have changed: the next wait uses time-out 0.
    uint8_t m_Rebuild;
    // Registered sockets and their fd modes; a socket is registered exactly when it is a key.
    CRukUnivHash_New<CRukSocket*, int> m_Table;
    // Every timer attached to this registry. Registry's thread.
    CRukDList<CRukSocketTimer> m_Timers;
    // Sockets of the current wait, in table order. Registry's thread.
    CRukPtr<CRukSocket*> m_SocketSnapshot;
    // Modes of the current wait's sockets. Registry's thread.
    CRukPtr<int> m_ModeSnapshot;
    // Handles of the current wait. Registry's thread.
    CRukPtr<void*> m_WaitHandles;
    // The owning socket thread. Fixed at construction.
    CRukSockThread* m_pThread;
    // The owning thread's wake: its event cuts waits short. Fixed at construction.
    CRukThreadWake* m_pWake;
    // Due times of the running timers. Library lock.
    CRukTimerHeap m_Heap;

    // The FD_* mask a socket in `mode` selects.
    static int NetworkEventsFor(CRukSocket* socket, int mode);
    // What one wake recorded for one socket, and what its steps learned on the way.
    struct CWake {
        // The socket's event record, with the events made up again from its ready marks.
        WSANETWORKEVENTS record;
        // The read step called Notify_Read.
        bool readDelivered;
        // The code of a reset to report after the connect step (0: none).
        int resetAfterConnect;
    };
    // One dispatch step: the socket, its mode when the step starts, the wake.
    typedef void (CRukFdSockets::*Step)(CRukSocket* socket, int mode, CWake& wake);
    // The index of the first snapshot socket that may have had an event signalled when the wait
    // returned `result` (count: none).
    static int FirstThatMayHaveFired(DWORD result, int count);
    // Whether the socket is dispatched on every pass, signalled or not (see the .cpp).
    bool MustVisitEachPass(CRukSocket* socket);
    // Runs the error, read, close, write and connect steps for one snapshot socket. unsignalled:
    // the handle of its first wait slot when the wait saw it unsignalled, else null.
    void DispatchSocket(CRukSocket* socket, HANDLE unsignalled);
    // Enumerates the socket's events into the wake (none when its own event is `unsignalled`)
    // and records the ready marks they tell.
    void TakeEvents(CRukSocket* socket, int mode, CWake& wake, HANDLE unsignalled);
    // Runs one step for a socket still registered and not suspended; false when it is gone or
    // suspended (see the .cpp).
    bool RunStep(CRukSocket* socket, CWake& wake, Step step);
    // Calls Notify_Error for the first event whose record carries an error.
    void ErrorStep(CRukSocket* socket, int mode, CWake& wake);
    // Calls Notify_Read for a reader with a read or accept event.
    void ReadStep(CRukSocket* socket, int mode, CWake& wake);
    // Starts a stream socket's close poll on FD_CLOSE.
    void CloseStep(CRukSocket* socket, int mode, CWake& wake);
    // Calls Notify_Write for a writer that is not connecting, or whose connect made it writable.
    void WriteStep(CRukSocket* socket, int mode, CWake& wake);
    // Completes a stream socket's connect on FD_CONNECT.
    void ConnectStep(CRukSocket* socket, int mode, CWake& wake);
    // Reports the reset that came with a completed connect.
    void ResetStep(CRukSocket* socket, int mode, CWake& wake);
    // The table's mode of a registered socket, or null when it is not registered.
    int* FindMode(CRukSocket* socket);
    // The current mode of a registered socket, or false when it is gone.
    bool LookUp(CRukSocket* socket, int* mode);
    // Selects `events` for the socket's event and keeps them as its selection.
    static void SelectEvents(CRukSocket* socket, int events);

    // Milliseconds the last wait was given. Registry's thread.
    DWORD m_LastWaitMs;
    // Waits done so far. Registry's thread.
    uint64_t m_WaitCount;
};
