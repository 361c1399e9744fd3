// Internal to the POSIX backend: the Winsock state of one socket descriptor (its event
// selection and record of network events) and the process-wide table of these states.
// A selected socket takes part in every wait on its event as a WaitSource. All members are
// guarded by the socket's own lock; any thread may call the public functions.
#pragma once

#include "plat_types.h"
#include "posix_wait_source.h"

#include <memory>
#include <mutex>

namespace plat {
namespace posix {

class PosixSocket : public WaitSource, public std::enable_shared_from_this<PosixSocket> {
public:
    // Where a stream socket is in its life; datagram sockets are always eDatagram.
    enum Stage { eDatagram, eIdle, eListening, eConnecting, eConnected, eFailed, eReset };

    // State for descriptor fd of the given type (SOCK_STREAM or SOCK_DGRAM).
    PosixSocket(int fd, int type);

    // The descriptor, -1 once the socket is closed. Any thread.
    int Fd();
    // Whether the descriptor is a stream socket; fixed at construction.
    bool IsStream() const { return m_Stream; }

    // WSAEventSelect: makes the descriptor non-blocking, selects the events into event (mask 0
    // cancels the selection), clears the record and records at once what is already true of
    // the events that may be recorded (a selection does not re-enable an event that was
    // enumerated; one dropped with the record unseen may be recorded again). Returns 0 or a
    // Winsock error code.
    int EventSelect(HANDLE event, long mask);
    // WSAEnumNetworkEvents: looks at the socket once more (what arose since the last wait is
    // recorded first), then copies the record, clears it and resets event (when not null), all
    // under the socket's lock. Returns 0 or a Winsock error code (an invalid event).
    // Contract of the call, as on Windows: the record holds what arose up to some moment
    // between the caller's last wait and the return. So when the calling thread's last call
    // was a wait that looked at the socket within kFreshLookNs, that look stands for this one:
    // nothing the thread did since could have made the socket ready, and what another party
    // does meanwhile is recorded for the next wait, as if it had come just after this call.
    int EnumNetworkEvents(HANDLE event, WSANETWORKEVENTS* record);
    // Whether the socket was made non-blocking by an event selection.
    bool NonBlocking();
    // The error that every further transfer on a reset connection fails with (0 when none).
    int StickyError();

    // Re-enabling and state calls made by the socket functions after their system call.
    // A recv or recvfrom (peek or not, failed or not) has been made; result is its return
    // value and err its errno (0 on success). Contract: a receive re-enables FD_READ; one that
    // would block has itself seen that nothing is to be read, so it records nothing and looks
    // no further (a caller may peek as often as it likes for the cost of the peek alone).
    void AfterReceive(long result, int err, size_t length);
    // A send or sendto has been made; err is its errno (0 on success).
    void AfterSend(int err);
    // An accept has been made on a listening socket.
    void AfterAccept();
    // listen succeeded.
    void AfterListen();
    // A connect has been made; err is its errno (0 on success). For a non-blocking socket an
    // immediate outcome is turned into the Windows form, reported by FD_CONNECT: the return is
    // the errno the caller should report (EINPROGRESS for "in progress", 0 for done, EISCONN
    // once the socket is connected).
    int AfterConnect(int err);
    // shutdown succeeded with how (SD_RECEIVE, SD_SEND, SD_BOTH).
    void AfterShutdown(int how);
    // Whether the sending direction has been shut down locally.
    bool SendShutDown();
    // The socket's pending error for getsockopt(SO_ERROR) as a Winsock code; resolves a
    // pending connect first so that its outcome is read exactly once.
    int TakeSocketError();
    // The event and mask an accepted socket inherits.
    void Selection(HANDLE* event, long* mask);
    // Marks a socket that came from accept as connected.
    void MarkConnected();
    // closesocket: cancels the selection and forgets the descriptor (the caller closes it).
    void Close();

    // WaitSource: called by the waits that include the selected event.
    int PreparePoll(pollfd* fds, int room, uint64_t* mark) override;
    void PollDone(const pollfd* fds, int count, uint64_t mark) override;

private:
    // The poll events that the armed, not yet recorded conditions need. Caller holds m_Lock.
    short WantedLocked() const;
    // Looks at the socket's conditions now (poll with no time-out) and records what is true.
    // Caller holds m_Lock. Returns whether anything was recorded or changed.
    bool CheckNowLocked();
    // Records what revents (from poll) says about the socket. Caller holds m_Lock.
    bool EvaluateLocked(short revents);
    // Records what a poll for the wanted conditions saw, and leaves the descriptor out of later
    // waits when that changed nothing (see m_Parked). Caller holds m_Lock.
    void TakePollResultLocked(short revents);
    // Polls the armed, not yet recorded conditions now, without waiting, and records what is
    // true. Caller holds m_Lock.
    void RefreshLocked();
    // Notes an application call on the socket: results of a poll that began before it are
    // stale, and a parked descriptor takes part in the waits again. Caller holds m_Lock.
    void NoteCallLocked();
    // Finishes a pending connect: reads SO_ERROR once. Caller holds m_Lock.
    bool ResolveConnectLocked(short revents);
    // Records one network event with its error code, unless it is not selected or already
    // recorded since its re-enabling call; sets the event. Caller holds m_Lock.
    bool RecordLocked(long bit, int error);
    // Makes a blocked wait collect the socket's poll request again after it changed.
    // Caller holds m_Lock.
    void NudgeWaitersLocked();
    // After a change of the socket or its selection: records what is true now, or, when that
    // recorded nothing, lets a blocked wait collect the socket's poll request again. Caller
    // holds m_Lock.
    void CheckNowOrNudgeLocked();
    // Whether the socket has a selection that records anything. Caller holds m_Lock.
    bool SelectedLocked() const { return m_Event != nullptr && m_Mask != 0 && m_Fd >= 0; }

    // Guards every member below except m_Stream.
    std::mutex m_Lock;
    // The descriptor; -1 after Close.
    int m_Fd;
    // Whether the socket is a stream socket; fixed.
    const bool m_Stream;
    // Life stage (stream sockets) or eDatagram.
    Stage m_Stage;
    // The selected event and network events (null and 0 when not selected).
    HANDLE m_Event = nullptr;
    long m_Mask = 0;
    // Whether this source is attached to m_Event.
    bool m_Attached = false;
    // The record of network events and their error codes since the last enumeration.
    long m_Recorded = 0;
    int m_Errors[FD_MAX_EVENTS] = {};
    // Network events that may be recorded: an event leaves this set when recorded and returns
    // only with its re-enabling call (FD_CONNECT with a new connect, FD_CLOSE never) or, when
    // it was still unenumerated, with a new selection that clears the record.
    long m_Enabled;
    // Whether the descriptor has been made non-blocking.
    bool m_NonBlocking = false;
    // Stream: the peer's FIN has been seen (data may still be queued before it).
    bool m_FinSeen = false;
    // Stream: the connection was reset; every further transfer fails with this Winsock code.
    int m_ResetError = 0;
    // Stream: the outcome of a finished connect that getsockopt(SO_ERROR) has not yet taken.
    int m_ConnectError = 0;
    // Stream: sending has been shut down locally.
    bool m_SendShutDown = false;
    // Set when poll reported something that changed nothing, so that the level-triggered
    // condition cannot make a wait spin; cleared by the next call on the socket.
    bool m_Parked = false;
    // Counts the application's calls on the socket (NoteCallLocked). A wait's poll runs without
    // the lock; a call that comes between the poll and its results (a receive on another
    // thread that takes the data poll saw) makes those results stale, and they must not
    // overwrite what the call left (record a condition that is gone, or park the socket).
    uint64_t m_Calls = 0;
    // Whether a wait has polled the armed conditions since the last enumeration and the last
    // call on the socket; which thread, at which of its call counts (ThreadCallCount) and when
    // (monotonic ns). An enumeration that follows such a wait on the same thread with no call
    // in between needs no look of its own.
    bool m_WaitLook = false;
    DWORD m_LookThread = 0;
    uint64_t m_LookCall = 0;
    int64_t m_LookNs = 0;
    // How many waits are now between PreparePoll and PollDone for this socket.
    int m_Pollers = 0;
};

// The state of a socket descriptor, or null when the descriptor is not a known socket.
std::shared_ptr<PosixSocket> FindSocket(SOCKET s);
// The state of a descriptor, made for it on first use when it is a socket (a descriptor that
// did not come from plat::socket or plat::accept); null when it is not a socket.
std::shared_ptr<PosixSocket> FindOrAdoptSocket(SOCKET s);
// Enters the state of a new socket descriptor into the table.
void AddSocket(const std::shared_ptr<PosixSocket>& socket);
// Takes the state of a descriptor out of the table; null when there was none.
std::shared_ptr<PosixSocket> RemoveSocket(SOCKET s);

}  // namespace posix
}  // namespace plat
