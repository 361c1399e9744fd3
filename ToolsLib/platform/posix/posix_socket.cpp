// The Winsock event model on poll: per-socket record of network events and the socket table.
#include "posix_socket.h"

#include "platform/plat.h"
#include "posix_errors.h"
#include "posix_system.h"
#include "posix_kernel_object.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <vector>

namespace plat {
namespace posix {
namespace {

// Every network event this backend records.
const long kAllEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

// The slot of an FD_* bit in WSANETWORKEVENTS::iErrorCode.
int BitIndex(long bit)
{
    return __builtin_ctzl(static_cast<unsigned long>(bit));
}

// How long a wait's look at a socket stands for the enumeration that follows it at most: 1 ms.
const int64_t kFreshLookNs = 1000000;

// The readiness of a descriptor right now, without waiting.
short PollNow(int fd)
{
    pollfd one{fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
    if (::poll(&one, 1, 0) <= 0)
        return 0;
    return one.revents;
}

// The process-wide table of socket states, indexed by descriptor.
class SocketTable {
public:
    std::shared_ptr<PosixSocket> Find(int fd)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (fd < 0 || static_cast<size_t>(fd) >= m_Sockets.size())
            return nullptr;
        return m_Sockets[static_cast<size_t>(fd)];
    }

    // Puts socket into the slot of its descriptor unless the slot is taken; returns the
    // state that is now in the slot.
    std::shared_ptr<PosixSocket> Add(const std::shared_ptr<PosixSocket>& socket, bool replace)
    {
        int fd = socket->Fd();
        if (fd < 0)
            return nullptr;
        std::lock_guard<std::mutex> hold(m_Lock);
        if (static_cast<size_t>(fd) >= m_Sockets.size())
            m_Sockets.resize(static_cast<size_t>(fd) + 1);
        std::shared_ptr<PosixSocket>& slot = m_Sockets[static_cast<size_t>(fd)];
        if (!slot || replace)
            slot = socket;
        return slot;
    }

    std::shared_ptr<PosixSocket> Remove(int fd)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (fd < 0 || static_cast<size_t>(fd) >= m_Sockets.size())
            return nullptr;
        std::shared_ptr<PosixSocket> removed;
        removed.swap(m_Sockets[static_cast<size_t>(fd)]);
        return removed;
    }

private:
    // Guards m_Sockets.
    std::mutex m_Lock;
    // The state of every open socket descriptor, null for other descriptors.
    std::vector<std::shared_ptr<PosixSocket>> m_Sockets;
};

// The table lives for the whole process, also while other statics are destroyed at exit.
SocketTable& Table()
{
    static SocketTable* table = new SocketTable;
    return *table;
}

}  // namespace

PosixSocket::PosixSocket(int fd, int type)
    : m_Fd(fd), m_Stream(type == SOCK_STREAM), m_Stage(type == SOCK_STREAM ? eIdle : eDatagram), m_Enabled(kAllEvents)
{
}

int PosixSocket::Fd()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Fd;
}

int PosixSocket::EventSelect(HANDLE event, long mask)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Fd < 0)
        return WSAENOTSOCK;
    if (mask != 0 && event == nullptr)
        return WSAEINVAL;
    if (!m_NonBlocking) {
        int flags = ::fcntl(m_Fd, F_GETFL);
        if (flags < 0 || ::fcntl(m_Fd, F_SETFL, flags | O_NONBLOCK) < 0)
            return WsaErrorFromErrno(errno);
        m_NonBlocking = true;
    }
    if (m_Attached && (event != m_Event || mask == 0)) {
        DetachWaitSource(m_Event, this);
        m_Attached = false;
    }
    m_Event = mask != 0 ? event : nullptr;
    m_Mask = mask != 0 ? (mask & kAllEvents) : 0;
    // The record starts empty. An event that was recorded and not yet enumerated is dropped with
    // the record, so it may be recorded again when its condition still holds (a peer's close
    // that no one has seen yet must not be lost). One that was enumerated stays disabled until
    // its re-enabling call, so a new selection does not repeat it. A connect's outcome belongs
    // to its attempt and is not reported by a selection.
    m_Enabled |= m_Recorded & ~FD_CONNECT;
    m_Recorded = 0;
    for (int& error : m_Errors)
        error = 0;
    NoteCallLocked();
    if (m_Stage == eIdle) {
        // A stream socket listened or connected before it was first selected.
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_storage peer;
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(m_Fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
            m_Stage = eListening;
        else if (::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
            m_Stage = eConnected;
    }
    if (m_Event == nullptr)
        return 0;
    if (!m_Attached) {
        if (!AttachWaitSource(m_Event, shared_from_this())) {
            m_Event = nullptr;
            m_Mask = 0;
            return WSAEINVAL;
        }
        m_Attached = true;
    }
    // What is already true is recorded at once; a wait already in progress on the event polls
    // for the new selection.
    CheckNowOrNudgeLocked();
    return 0;
}

int PosixSocket::EnumNetworkEvents(HANDLE event, WSANETWORKEVENTS* record)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Windows records readiness as it arises: what arose since the last wait counts. A fresh
    // look of this thread's own last wait stands (see the declaration).
    const bool looked = m_WaitLook && m_LookThread == CurrentThreadId() && m_LookCall == ThreadCallCount() &&
                        ClockNs() - m_LookNs <= kFreshLookNs;
    if (!looked)
        RefreshLocked();
    m_WaitLook = false;
    // The event is reset after that: nothing can be recorded meanwhile, the lock is held.
    if (event != nullptr && !plat::ResetEvent(event))
        return WSAEINVAL;
    record->lNetworkEvents = m_Recorded;
    for (int i = 0; i < FD_MAX_EVENTS; ++i) {
        record->iErrorCode[i] = m_Errors[i];
        m_Errors[i] = 0;
    }
    m_Recorded = 0;
    return 0;
}

bool PosixSocket::NonBlocking()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_NonBlocking;
}

int PosixSocket::StickyError()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Stage == eReset ? m_ResetError : 0;
}

bool PosixSocket::SendShutDown()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_SendShutDown;
}

void PosixSocket::AfterReceive(long result, int err, size_t length)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    m_Enabled |= FD_READ | FD_OOB;
    if (m_Stream && m_Stage == eConnected) {
        if (result == 0 && err == 0 && length > 0) {
            m_FinSeen = true;
        } else if (err == ECONNRESET || err == ETIMEDOUT || err == ECONNABORTED) {
            m_Stage = eReset;
            m_ResetError = WsaErrorFromErrno(err);
            RecordLocked(FD_CLOSE, m_ResetError);
        }
    }
    // A receive that would block has just found nothing to read, no end of file and no error:
    // a look now could only repeat that. A wait already in progress must still poll for the
    // re-enabled FD_READ.
    if (err == EAGAIN || err == EWOULDBLOCK) {
        NudgeWaitersLocked();
        return;
    }
    // A datagram socket has nothing but queued datagrams to record on reading, and whether more
    // are queued is only observable through a wait or an enumeration, each of which looks at
    // the socket first (this call makes the last wait's look stale). Leaving the look to them
    // spares a poll per datagram to a receiver that reads until the queue is empty.
    if (!m_Stream) {
        NudgeWaitersLocked();
        return;
    }
    CheckNowOrNudgeLocked();
}

void PosixSocket::AfterSend(int err)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    if (m_Stream && m_Stage == eConnected && (err == ECONNRESET || (err == EPIPE && !m_SendShutDown))) {
        // The kernel handed the reset to this send, so no wait will see it.
        m_Stage = eReset;
        m_ResetError = WSAECONNRESET;
        RecordLocked(FD_CLOSE, m_ResetError);
        return;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
        m_Enabled |= FD_WRITE;
        CheckNowOrNudgeLocked();
    }
}

void PosixSocket::AfterAccept()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    m_Enabled |= FD_ACCEPT;
    CheckNowOrNudgeLocked();
}

void PosixSocket::AfterListen()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    if (m_Stream)
        m_Stage = eListening;
    CheckNowOrNudgeLocked();
}

int PosixSocket::AfterConnect(int err)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    if (!m_Stream) {
        return err;
    }
    if (err == 0 && (m_Stage == eConnected || m_Stage == eReset)) {
        // Linux lets the first connect after a finished non-blocking one succeed; on Windows
        // a connected socket refuses every further connect.
        return EISCONN;
    }
    if (err == 0 && m_Stage == eConnecting) {
        // The attempt in progress has just finished: it reports through FD_CONNECT, and this
        // call finds the socket connected.
        m_Stage = eConnected;
        RecordLocked(FD_CONNECT, 0);
        CheckNowLocked();
        return EISCONN;
    }
    if (err == 0) {
        // A non-blocking connect reports its outcome through FD_CONNECT only, as on Windows.
        m_Stage = eConnected;
        RecordLocked(FD_CONNECT, 0);
        CheckNowLocked();
        return m_NonBlocking ? EINPROGRESS : 0;
    }
    if (err == EINPROGRESS) {
        // A new attempt reports its own outcome.
        m_Enabled |= FD_CONNECT;
        m_Stage = eConnecting;
        CheckNowOrNudgeLocked();
        return EINPROGRESS;
    }
    if (m_NonBlocking && err == ECONNREFUSED) {
        m_Stage = eFailed;
        m_ConnectError = WsaErrorFromErrno(err);
        RecordLocked(FD_CONNECT, m_ConnectError);
        return EINPROGRESS;
    }
    return err;
}

void PosixSocket::AfterShutdown(int how)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    NoteCallLocked();
    if (how == SD_SEND || how == SD_BOTH)
        m_SendShutDown = true;
}

int PosixSocket::TakeSocketError()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Fd < 0)
        return WSAENOTSOCK;
    NoteCallLocked();
    if (m_Stage == eConnecting) {
        short revents = PollNow(m_Fd);
        if (revents & (POLLOUT | POLLERR | POLLHUP))
            ResolveConnectLocked(revents);
    }
    if (m_ConnectError != 0) {
        int code = m_ConnectError;
        m_ConnectError = 0;
        return code;
    }
    return WsaErrorFromErrno(ReadSoError(m_Fd));
}

void PosixSocket::Selection(HANDLE* event, long* mask)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    *event = m_Event;
    *mask = m_Mask;
}

void PosixSocket::MarkConnected()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Stream)
        m_Stage = eConnected;
}

void PosixSocket::Close()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Attached)
        DetachWaitSource(m_Event, this);
    m_Attached = false;
    m_Event = nullptr;
    m_Mask = 0;
    m_Recorded = 0;
    m_Fd = -1;
}

int PosixSocket::PreparePoll(pollfd* fds, int room, uint64_t* mark)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    ++m_Pollers;
    *mark = m_Calls;
    if (room < 1 || !SelectedLocked() || m_Parked)
        return 0;
    short wanted = WantedLocked();
    if (wanted == 0)
        return 0;
    fds[0].fd = m_Fd;
    fds[0].events = wanted;
    fds[0].revents = 0;
    return 1;
}

void PosixSocket::PollDone(const pollfd* fds, int count, uint64_t mark)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Pollers > 0)
        --m_Pollers;
    if (count < 1 || m_Fd < 0 || fds[0].fd != m_Fd)
        return;
    if (mark == m_Calls) {
        m_WaitLook = true;
        m_LookThread = CurrentThreadId();
        m_LookCall = ThreadCallCount();
        m_LookNs = ClockNs();
    }
    if (fds[0].revents == 0)
        return;
    if (mark != m_Calls) {
        // A call on the socket came after the poll began: what poll saw may be gone (a receive
        // on another thread took it), and the call has looked at the socket itself. Only a look
        // made now may record or park.
        RefreshLocked();
        return;
    }
    TakePollResultLocked(fds[0].revents);
}

void PosixSocket::TakePollResultLocked(short revents)
{
    if (revents & POLLNVAL) {
        m_Parked = true;
        return;
    }
    if (EvaluateLocked(revents))
        return;
    // Poll reported a condition that changed nothing. If the socket would ask for it again,
    // the next wait would return at once, over and over: leave the descriptor out of the
    // waits until the application next calls a function on the socket.
    if (revents & (WantedLocked() | POLLERR | POLLHUP))
        m_Parked = true;
}

void PosixSocket::RefreshLocked()
{
    if (!SelectedLocked() || m_Parked)
        return;
    short wanted = WantedLocked();
    if (wanted == 0)
        return;
    pollfd one{m_Fd, wanted, 0};
    if (::poll(&one, 1, 0) <= 0)
        return;
    TakePollResultLocked(one.revents);
}

void PosixSocket::NoteCallLocked()
{
    m_Parked = false;
    m_WaitLook = false;
    ++m_Calls;
}

short PosixSocket::WantedLocked() const
{
    const bool readArmed = (m_Mask & m_Enabled & FD_READ) != 0;
    const bool writeArmed = (m_Mask & m_Enabled & FD_WRITE) != 0;
    const bool closeArmed = (m_Mask & m_Enabled & FD_CLOSE) != 0;
    short wanted = 0;
    switch (m_Stage) {
    case eDatagram:
        if (readArmed)
            wanted |= POLLIN;
        if (writeArmed)
            wanted |= POLLOUT;
        break;
    case eListening:
        if (m_Mask & m_Enabled & FD_ACCEPT)
            wanted |= POLLIN;
        break;
    case eConnecting:
        // Completion shows as writable or as an error, whatever the selection.
        wanted |= POLLOUT;
        break;
    case eConnected:
        // Once the peer's FIN has been seen, nothing about reading or closing is polled: end
        // of file stays readable for ever. The next receive looks again.
        if (readArmed && !m_FinSeen)
            wanted |= POLLIN;
        if (closeArmed && !m_FinSeen)
            wanted |= POLLRDHUP;
        if (writeArmed)
            wanted |= POLLOUT;
        break;
    default:
        break;
    }
    return wanted;
}

bool PosixSocket::CheckNowLocked()
{
    if (!SelectedLocked())
        return false;
    // A reset connection is closed for good: a close that a new selection dropped unseen is
    // recorded again with the reset's error (no-op once it has been enumerated).
    if (m_Stage == eReset)
        return RecordLocked(FD_CLOSE, m_ResetError);
    if (m_Stage == eIdle || m_Stage == eFailed)
        return false;
    return EvaluateLocked(PollNow(m_Fd));
}

bool PosixSocket::EvaluateLocked(short revents)
{
    bool changed = false;
    switch (m_Stage) {
    case eDatagram:
        // A pending error (an ICMP report) is delivered by the next receive.
        if (revents & (POLLIN | POLLERR))
            changed |= RecordLocked(FD_READ, 0);
        if (revents & POLLOUT)
            changed |= RecordLocked(FD_WRITE, 0);
        break;
    case eListening:
        if (revents & POLLIN)
            changed |= RecordLocked(FD_ACCEPT, 0);
        break;
    case eConnecting:
        if (revents & (POLLOUT | POLLERR | POLLHUP))
            changed |= ResolveConnectLocked(revents);
        break;
    case eConnected: {
        if (revents & POLLERR) {
            int err = ReadSoError(m_Fd);
            if (err != 0) {
                // A reset ends the connection at once; data still queued is lost, as on Windows.
                m_Stage = eReset;
                m_ResetError = WsaErrorFromErrno(err);
                RecordLocked(FD_CLOSE, m_ResetError);
                return true;
            }
        }
        const bool readArmed = (m_Mask & m_Enabled & FD_READ) != 0;
        const bool closeArmed = (m_Mask & m_Enabled & FD_CLOSE) != 0;
        if ((revents & (POLLIN | POLLRDHUP | POLLHUP)) && (readArmed || closeArmed)) {
            // One peeked byte tells data from end of file and from a reset.
            char byte;
            ssize_t n = ::recv(m_Fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            int err = errno;
            if (n > 0) {
                if ((revents & (POLLRDHUP | POLLHUP)) && !m_FinSeen) {
                    m_FinSeen = true;
                    changed = true;
                }
                changed |= RecordLocked(FD_READ, 0);
            } else if (n == 0) {
                if (!m_FinSeen) {
                    m_FinSeen = true;
                    changed = true;
                }
                changed |= RecordLocked(FD_CLOSE, 0);
            } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
                m_Stage = eReset;
                m_ResetError = WsaErrorFromErrno(err);
                RecordLocked(FD_CLOSE, m_ResetError);
                return true;
            }
        }
        if (revents & POLLOUT)
            changed |= RecordLocked(FD_WRITE, 0);
        break;
    }
    default:
        break;
    }
    return changed;
}

bool PosixSocket::ResolveConnectLocked(short revents)
{
    int err = ReadSoError(m_Fd);
    if (err == 0) {
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        if (::getpeername(m_Fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            if (!(revents & (POLLERR | POLLHUP)))
                return false;  // still in progress
            err = ENOTCONN;
        }
    }
    if (err != 0) {
        m_Stage = eFailed;
        m_ConnectError = WsaErrorFromErrno(err);
        RecordLocked(FD_CONNECT, m_ConnectError);
        return true;
    }
    m_Stage = eConnected;
    RecordLocked(FD_CONNECT, 0);
    // A connected socket is writable at once, and data may already be waiting.
    EvaluateLocked(PollNow(m_Fd));
    return true;
}

bool PosixSocket::RecordLocked(long bit, int error)
{
    if (m_Event == nullptr || !(m_Mask & bit) || !(m_Enabled & bit))
        return false;
    m_Recorded |= bit;
    m_Errors[BitIndex(bit)] = error;
    m_Enabled &= ~bit;
    plat::SetEvent(m_Event);
    return true;
}

void PosixSocket::CheckNowOrNudgeLocked()
{
    if (!CheckNowLocked())
        NudgeWaitersLocked();
}

void PosixSocket::NudgeWaitersLocked()
{
    if (m_Pollers <= 0 || m_Event == nullptr)
        return;
    std::shared_ptr<KernelObject> event = LookupHandle(m_Event);
    if (!event || event->m_Kind != ObjectKind::Event)
        return;
    std::lock_guard<std::mutex> hold(event->m_Lock);
    event->WakeWaiters();
}

std::shared_ptr<PosixSocket> FindSocket(SOCKET s)
{
    return Table().Find(FdOf(s));
}

std::shared_ptr<PosixSocket> FindOrAdoptSocket(SOCKET s)
{
    int fd = FdOf(s);
    std::shared_ptr<PosixSocket> found = Table().Find(fd);
    if (found || fd < 0)
        return found;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return nullptr;
    return Table().Add(std::make_shared<PosixSocket>(fd, type), false);
}

void AddSocket(const std::shared_ptr<PosixSocket>& socket)
{
    // A new descriptor replaces whatever state a closed one with the same number left.
    Table().Add(socket, true);
}

std::shared_ptr<PosixSocket> RemoveSocket(SOCKET s)
{
    return Table().Remove(FdOf(s));
}

}  // namespace posix
}  // namespace plat
