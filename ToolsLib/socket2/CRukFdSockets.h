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
    // Period of the first close poll after FD_CLOSE when no read was delivered in the same wake,
    // in microseconds.
    static const int64_t kCloseWithoutReadPeriod = 200000;
    // The mode flags (eRead to eSuspend) whose change may change a socket's wait set.
    static const int kModeFlags = 0x1F;

    // A registry owned by `thread` (null: no thread to wake). Raises "Data alloc in
    // CRukFdSockets::CRukFdSockets()" when its arrays cannot be allocated.
    explicit CRukFdSockets(CRukSockThread* thread);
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
    // The owning socket thread; its wake event cuts waits short. Fixed at construction.
    CRukSockThread* m_pThread;
    // Due times of the running timers. Library lock.
    CRukTimerHeap m_Heap;

private:
    // The FD_* mask a socket in `mode` selects.
    static int NetworkEventsFor(CRukSocket* socket, int mode);
    // Fills wait slots A, B and C of a TCP socket from its limiters and the snapshot mode.
    void ApplyLimiterRules(CRukSocket* socket, int mode, void** slots);
    // Runs the error, read, close, write and connect steps for one snapshot socket.
    void DispatchSocket(CRukSocket* socket);
    // For a connecting TCP socket whose FD_CONNECT carries a reset (the connection was made,
    // then reset): clears that error, so that the connect step reports the connection, and
    // returns the code for an error callback after it. 0 otherwise.
    static int ResetAfterConnect(CRukSocket* socket, int mode, LONG events, int* errors);
    // The current mode of a registered socket, or false when it is gone.
    bool LookUp(CRukSocket* socket, int* mode);
    // Runs one dispatch step, step(mode), for a socket still registered and not suspended;
    // false when it is gone or suspended (see the .cpp).
    template <class Step>
    bool RunStep(CRukSocket* socket, Step step);
    // What a one-byte peek found.
    enum EPeek { ePeekData, ePeekClosed, ePeekNothing, ePeekFailed };
    // Peeks one byte on the socket; a failure's code goes to *code.
    static EPeek PeekOneByte(CRukSocket* socket, int* code);
    // Sets the ready marks from the record, and makes up again the events of a TCP socket that
    // Winsock records only once (writable, data waiting, closed while not reading).
    static void MakeUpTcpEvents(CRukSocket* socket, int& mode, LONG& events, int* errors);
    // Selects `events` for the socket's event and keeps them as its selection.
    static void SelectEvents(CRukSocket* socket, int events);

    // Milliseconds the last wait was given. Registry's thread.
    DWORD m_LastWaitMs;
    // Waits done so far. Registry's thread.
    uint64_t m_WaitCount;
};
