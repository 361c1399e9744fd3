#include "socket2/CRukFdSockets.h"

#include "Errors/XTOOSockErr.h"
#include "Errors/XTOOWsaErr.h"
#include "socket2/CRukThreadWake.h"
#include "socket2/CRukLibraryClock.h"
#include "socket2/RukTcpRules.h"
#include "threads/CRukWin32Lock.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>

int g_SockTraceLevel = 0;

namespace {

const char kFile[] = "ToolsLib/socket2/CRukFdSockets.cpp";
// Looks for the end of a closed connection after reads made by the close step, at most.
const int kCloseReadRounds = 8;

}  // namespace

HANDLE GetNeverEvent()
{
    static HANDLE never = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return never;
}

HANDLE GetAlwaysEvent()
{
    static HANDLE always = plat::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return always;
}

CRukFdSockets::CRukFdSockets(CRukSockThread* thread, CRukThreadWake* wake)
    : m_WaitSeconds(20),
      m_WaitMicroseconds(0),
      m_Rebuild(0),
      m_Table(64),
      m_SocketSnapshot(kMaxSockets),
      m_ModeSnapshot(kMaxSockets),
      m_WaitHandles(kWaitSlots),
      m_pThread(thread),
      m_pWake(wake),
      m_LastWaitMs(0),
      m_WaitCount(0)
{
    if (!m_SocketSnapshot.Data() || !m_ModeSnapshot.Data() || !m_WaitHandles.Data())
        RaiseSockErr("Data alloc in CRukFdSockets::CRukFdSockets()");
    // Both stand-in events exist before the first wait needs them.
    GetNeverEvent();
    GetAlwaysEvent();
}

CRukFdSockets::~CRukFdSockets()
{
    while (CRukSocketTimer* timer = m_Timers.First())
        timer->Detach();
}

void CRukFdSockets::WakeThread()
{
    if (m_pWake)
        m_pWake->Wake();
}

void CRukFdSockets::SetWaitTimeout(int32_t seconds, int32_t microseconds)
{
    m_WaitSeconds = seconds;
    m_WaitMicroseconds = microseconds;
}

int* CRukFdSockets::FindMode(CRukSocket* socket)
{
    return m_Table.State() == 0 ? m_Table.Find(socket) : nullptr;
}

bool CRukFdSockets::LookUp(CRukSocket* socket, int* mode)
{
    int* found = FindMode(socket);
    if (!found)
        return false;
    *mode = *found;
    return true;
}

bool CRukFdSockets::IsRegistered(CRukSocket* socket)
{
    int mode;
    return LookUp(socket, &mode);
}

int CRukFdSockets::GetFdMode(CRukSocket* socket)
{
    int mode = 0;
    return LookUp(socket, &mode) ? mode : 0;
}

int CRukFdSockets::GetSocketCount()
{
    return (int)m_Table.Count();
}

void CRukFdSockets::StoreMode(CRukSocket* socket, int mode)
{
    if (int* found = FindMode(socket))
        *found = mode;
}

bool CRukFdSockets::RecordReady(CRukSocket* socket, int mark, bool ready)
{
    int* found = FindMode(socket);
    if (!found)
        return false;
    *found = ready ? (*found | mark) : (*found & ~mark);
    return true;
}

bool CRukFdSockets::RemoveSocket(CRukSocket* socket)
{
    return m_Table.Remove(socket) == 0;
}

void CRukFdSockets::AddSocket(CRukSocket* socket)
{
    if (g_SockTraceLevel > 200) {
        printf("%p: AddSocket(%p, %x, %x)\n", (void*)this, (void*)socket, 7, 0xffffffffu);
        fflush(stdout);
    }
    if (m_Table.State() == 0 && m_Table.Find(socket)) {
        if (g_SockTraceLevel > 200) {
            printf("%p: RemoveSocket %p%s\n", (void*)this, (void*)socket, "");
            fflush(stdout);
        }
        m_Table.Remove(socket);
        if (g_SockTraceLevel > 200) {
            printf("SOCKET=%d \n", (int)socket->m_Socket);
            fflush(stdout);
        }
    } else if (GetSocketCount() >= kMaxSockets) {
        // The snapshot and the wait hold kMaxSockets sockets; a further one could never be
        // waited on, so it is refused here instead of overrunning them.
        throw XTOOSockErr("AddSocket(): a socket registry serves at most 20 sockets", nullptr, socket->GetDescription(),
                          WSAEMFILE);
    }
    if (m_Table.Add(socket, eAll, 1) == 0) {
        if (g_SockTraceLevel > 200) {
            printf("AddSocket %p - ok\n", (void*)socket);
            fflush(stdout);
        }
        SetFdMode(socket, eAll);
    }
}

bool CRukFdSockets::SetFdMode(CRukSocket* socket, int change)
{
    if (!socket || change == 0 || m_Table.State() != 0)
        return true;
    int* stored = m_Table.Find(socket);
    if (!stored)
        return true;
    const int mode = ApplyFdModeChange(*stored, change);
    *stored = mode;
    const int events = NetworkEventsFor(socket, mode);

    bool sameCopy = false;
    if (socket->m_FdMode == -1) {
        socket->m_NetworkEvents = -1;
        m_Rebuild = 1;
    } else if (socket->m_FdMode == mode) {
        sameCopy = true;
    }
    if (!sameCopy) {
        if ((mode ^ socket->m_FdMode) & kModeFlags)
            m_Rebuild = 1;
        socket->m_FdMode = mode;
    }
    if (events != socket->m_NetworkEvents) {
        SelectEvents(socket, events);
        if ((events & (FD_READ | FD_WRITE | FD_CLOSE)) && m_pWake)
            WakeThread();
    }
    return true;
}

void CRukFdSockets::SelectEventsFor(CRukSocket* socket, int mode)
{
    SelectEvents(socket, NetworkEventsFor(socket, mode));
}

void CRukFdSockets::SelectEvents(CRukSocket* socket, int events)
{
    socket->m_NetworkEvents = events;
    // The selection fails only for a socket that is no longer open; its owner learns that from
    // its next call on the socket, so the result is not needed here.
    (void)plat::WSAEventSelect(socket->m_Socket, socket->m_hEvent, events);
}

int CRukFdSockets::NetworkEventsFor(CRukSocket* socket, int mode)
{
    int events = 0;
    const bool readReadyOnly = (mode & eReadReady) && !(mode & eRead);
    if ((mode & (eRead | eClose)) && !readReadyOnly) {
        if (socket->m_Listening) {
            if (mode & eRead)
                events |= FD_ACCEPT;
        } else {
            events |= FD_READ;
            if (socket->m_pTcp)
                events |= FD_CLOSE;
        }
    }
    if (mode & eWrite)
        events |= FD_WRITE;
    if (mode & eConnect)
        events = (events & ~(FD_READ | FD_WRITE | FD_CLOSE)) | FD_CONNECT;
    if (mode & eSuspend)
        events = 0;
    return events;
}

int64_t CRukFdSockets::ComputeTimeout()
{
    int64_t timeout = (int64_t)m_WaitSeconds * 1000000 + m_WaitMicroseconds;
    CRukLibraryClock* library = CRukLibraryClock::GetInstance();
    if (!library)
        return timeout;
    const int64_t now = library->GetSockTime();
    CRukWin32LockHold hold(&library->GetLock(), kFile, __LINE__);
    CRukTimerHeapNode* root = m_Heap.GetRoot();
    while (root && !root->m_pTimer->IsRunning()) {
        root->m_pTimer->m_pHeapNode = nullptr;
        m_Heap.PopMin();
        root = m_Heap.GetRoot();
    }
    if (root) {
        int64_t untilDue = root->m_Key - now;
        if (untilDue < 0)
            untilDue = 0;
        // The wait ends just after the due time, so the timer is due when FireTimers looks.
        // (Compared without adding: a due time far away must not overflow.)
        if (untilDue < timeout - kPastDue)
            timeout = untilDue + kPastDue;
    }
    return timeout;
}

DWORD CRukFdSockets::ToWaitMilliseconds(int64_t microseconds)
{
    if (microseconds <= 0)
        return 0;
    int64_t ms = (microseconds % 1000000) / 1000 + (microseconds / 1000000) * 1000;
    // INFINITE must never come out of a finite time-out.
    if (ms >= (int64_t)INFINITE)
        ms = (int64_t)INFINITE - 1;
    return (DWORD)ms;
}

void CRukFdSockets::FireTimers()
{
    ::FireTimers(this);
}

int CRukFdSockets::WaitAndDispatch()
{
    int count = 0;
    for (CRukUnivHash_New<CRukSocket*, int>::iterator it(m_Table); !it.IsEnd() && count < kMaxSockets; it.Next()) {
        m_SocketSnapshot[count] = it.Key();
        m_ModeSnapshot[count] = it.Value();
        ++count;
    }

    plat::WSASetLastError(0);
    int64_t timeout = ComputeTimeout();
    // A wait set that may have changed, or the thread having woken itself, makes a wait that
    // does not sleep.
    const bool selfWake = m_pWake && m_pWake->TakeSelfWake();
    if (m_Rebuild || selfWake) {
        m_Rebuild = 0;
        timeout = 0;
    }
    const DWORD ms = ToWaitMilliseconds(timeout);

    void** slots = m_WaitHandles.Data();
    HANDLE wake = m_pWake ? m_pWake->GetWakeEvent() : GetNeverEvent();
    slots[0] = wake;
    slots[1] = wake;
    for (int i = 0; i < count; ++i) {
        CRukSocket* socket = m_SocketSnapshot[i];
        void** own = slots + 3 * i + 2;
        own[0] = socket->m_hEvent;
        own[1] = GetNeverEvent();
        own[2] = GetNeverEvent();
        int current;
        if (LookUp(socket, &current) && (current & eSuspend)) {
            own[0] = GetNeverEvent();
            continue;
        }
        if (socket->m_pTcp)
            RukTcpFillWaitSlots(socket->m_pTcp, m_ModeSnapshot[i], own);
    }

    const DWORD slotCount = (DWORD)(3 * count + 2);
    m_LastWaitMs = ms;
    ++m_WaitCount;
    DWORD result = plat::WaitForMultipleObjects(slotCount, (const HANDLE*)slots, FALSE, ms);
    DWORD slot;
    if (result == WAIT_TIMEOUT) {
        slot = 0;
    } else if (result == WAIT_FAILED || result >= slotCount) {
        return -1;
    } else {
        slot = result;
    }
    // Only a wait that the wake event ended resets it: after a time-out the reset would cost a
    // system call for nothing, or clear a wake that another thread set after the wait ended.
    if (m_pWake && (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1))
        plat::ResetEvent(wake);

    const int first = FirstThatMayHaveFired(result, count);
    for (int i = 0; i < count; ++i) {
        if (i >= first)
            DispatchSocket(m_SocketSnapshot[i], nullptr);
        else if (MustVisitEachPass(m_SocketSnapshot[i]))
            DispatchSocket(m_SocketSnapshot[i], slots[3 * i + 2]);
    }
    return slot >= 2 ? 1 : 0;
}

// The wait returns the lowest signalled slot (the platform call's contract): every socket whose
// three slots come before it had nothing signalled when the wait ended, so it has nothing to
// dispatch. What is recorded for it after that sets its event, and the next wait returns at once.
// A wait that the wake event ended says nothing about the sockets (all may have fired); one that
// timed out, that none had.
int CRukFdSockets::FirstThatMayHaveFired(DWORD result, int count)
{
    if (result == WAIT_TIMEOUT)
        return count;
    if (result < WAIT_OBJECT_0 + 2)
        return 0;
    return (int)((result - WAIT_OBJECT_0 - 2) / 3);
}

// The one kind of socket visited on every pass whether or not its events fired: a writer that is
// not connecting, because the write step calls it on every wake and its owner decides there
// whether it has something to send. Every other step needs a recorded event, or a ready mark
// that stands for one, and a ready mark puts the always-set event in the socket's first slot.
bool CRukFdSockets::MustVisitEachPass(CRukSocket* socket)
{
    int mode;
    return LookUp(socket, &mode) && (mode & eWrite) && !(mode & (eConnect | eSuspend));
}

// A socket the registry dispatches belongs to the registry, and any of its callbacks may delete
// it (a tool ends itself on a close or an error). Every step therefore looks the socket up again
// before it starts, skips a suspended socket, and drops the close or error with which a callback
// that deleted its socket unwinds. False when the socket is gone or suspended: the dispatch ends.
bool CRukFdSockets::RunStep(CRukSocket* socket, CWake& wake, Step step)
{
    int mode;
    if (!LookUp(socket, &mode) || (mode & eSuspend))
        return false;
    try {
        (this->*step)(socket, mode, wake);
    } catch (const XTOOSockClose&) {
    } catch (const XTOOSockErr&) {
    }
    return true;
}

void CRukFdSockets::TakeEvents(CRukSocket* socket, int mode, CWake& wake, HANDLE unsignalled)
{
    memset(&wake, 0, sizeof(wake));
    // The enumeration resets the event together with the record. No second reset follows: an
    // event recorded just after the enumeration would lose its signal, and the wait would not
    // see it until something else woke the thread. It fails only for a socket that is no longer
    // open, and then leaves the record empty: nothing is dispatched.
    // A socket whose own event the wait saw unsignalled had nothing recorded then, and what is
    // recorded since signals its event for the next wait: its record is empty without asking
    // the system (a writer visited on every pass would otherwise pay an enumeration each time).
    if (unsignalled != socket->m_hEvent)
        (void)plat::WSAEnumNetworkEvents(socket->m_Socket, socket->m_hEvent, &wake.record);
    if (wake.record.lNetworkEvents & FD_ACCEPT)
        mode |= eReadReady;
    // A stream socket sets its ready marks from the record and makes up again the events
    // Winsock records only once.
    if (socket->m_pTcp)
        wake.resetAfterConnect =
            RukTcpTakeEvents(socket->m_pTcp, mode, wake.record.lNetworkEvents, wake.record.iErrorCode);
    StoreMode(socket, mode);
}

void CRukFdSockets::DispatchSocket(CRukSocket* socket, HANDLE unsignalled)
{
    int mode;
    if (!LookUp(socket, &mode) || (mode & eSuspend))
        return;
    CWake wake;
    TakeEvents(socket, mode, wake, unsignalled);
    // Each step runs only while the socket is still registered and not suspended.
    if (RunStep(socket, wake, &CRukFdSockets::ErrorStep) && RunStep(socket, wake, &CRukFdSockets::ReadStep) &&
        RunStep(socket, wake, &CRukFdSockets::CloseStep) && RunStep(socket, wake, &CRukFdSockets::WriteStep) &&
        RunStep(socket, wake, &CRukFdSockets::ConnectStep) && wake.resetAfterConnect != 0)
        RunStep(socket, wake, &CRukFdSockets::ResetStep);
}

void CRukFdSockets::ErrorStep(CRukSocket* socket, int, CWake& wake)
{
    // At most one error callback per socket per wake, in this order.
    static const int kOrder[4][2] = {
        {FD_CONNECT, FD_CONNECT_BIT}, {FD_READ, FD_READ_BIT}, {FD_WRITE, FD_WRITE_BIT}, {FD_CLOSE, FD_CLOSE_BIT}};
    for (const auto& entry : kOrder) {
        if ((wake.record.lNetworkEvents & entry[0]) && wake.record.iErrorCode[entry[1]] != 0) {
            plat::WSASetLastError(wake.record.iErrorCode[entry[1]]);
            SetFdMode(socket, socket->Notify_Error());
            return;
        }
    }
}

void CRukFdSockets::ReadStep(CRukSocket* socket, int mode, CWake& wake)
{
    if (!(mode & eRead) || !(wake.record.lNetworkEvents & (FD_READ | FD_ACCEPT)))
        return;
    if (socket->m_pTcp)
        RukTcpBeforeRead(socket->m_pTcp);
    wake.readDelivered = true;
    SetFdMode(socket, socket->Notify_Read());
}

void CRukFdSockets::CloseStep(CRukSocket* socket, int mode, CWake& wake)
{
    if (!(mode & eRead) || !socket->m_pTcp)
        return;
    CRukTcpSocket* tcp = socket->m_pTcp;
    // Winsock records the close once, possibly while data still waits. A peek decides whether
    // the connection is really gone: at once when the close is recorded, and after each read
    // while the close waits for its data to be taken. The close timer polls as the fallback for
    // data that the owner leaves unread.
    if (wake.record.lNetworkEvents & FD_CLOSE) {
        RukTcpStartClosePoll(tcp, this, wake.readDelivered);
        // A close that carried an error has been reported by the error step already.
        if (wake.record.iErrorCode[FD_CLOSE_BIT] != 0)
            return;
    } else if (!wake.readDelivered || !RukTcpClosePollRunning(tcp)) {
        return;
    }
    // A read already delivered in this wake left what it left: the peek only looks for the end.
    // A read made here that took bytes may have taken the last ones, so the end is looked for
    // again, a bounded number of times (the read events carry the rest).
    bool read = !wake.readDelivered;
    for (int round = 0; round < kCloseReadRounds && RukTcpPollClose(tcp, read); ++round) {
        if (!LookUp(socket, &mode) || (mode & eSuspend) || !(mode & eRead))
            return;
        read = true;
    }
}

void CRukFdSockets::WriteStep(CRukSocket* socket, int mode, CWake& wake)
{
    // A socket that wants writes and is not connecting is called on every wake.
    if (!(mode & eWrite) || (!(wake.record.lNetworkEvents & FD_WRITE) && (mode & eConnect)))
        return;
    if (!socket->m_pTcp) {
        SetFdMode(socket, socket->Notify_Write());
        return;
    }
    bool again = false;
    const int change = RukTcpWriteStep(socket->m_pTcp, &again);
    SetFdMode(socket, change);
    if (again)
        WakeThread();
}

void CRukFdSockets::ConnectStep(CRukSocket* socket, int mode, CWake& wake)
{
    // A connect that fails for good deletes its socket unless the error names the socket (its
    // owner then deletes it).
    if (!(wake.record.lNetworkEvents & FD_CONNECT) || !(mode & eConnect) || !socket->m_pTcp)
        return;
    try {
        SetFdMode(socket, RukTcpConnectCompleted(socket->m_pTcp));
    } catch (const XTOOSockClose&) {
    } catch (const XTOOSockErr& error) {
        if (!error.GetSocket() && IsRegistered(socket))
            delete socket;
    }
}

void CRukFdSockets::ResetStep(CRukSocket* socket, int, CWake& wake)
{
    // The reset of a connection that the connect step has just reported.
    plat::WSASetLastError(wake.resetAfterConnect);
    SetFdMode(socket, socket->Notify_Error());
}

void CRukFdSockets::DeleteAllSockets()
{
    if (g_SockTraceLevel > 99) {
        printf("CRukFdSockets::DeleteAllSockets ()\n");
        fflush(stdout);
    }
    const int count = GetSocketCount();
    if (count == 0)
        return;
    CRukPtr<CRukSocket*> sockets((uint64_t)count, 1);
    int n = 0;
    for (CRukUnivHash_New<CRukSocket*, int>::iterator it(m_Table); !it.IsEnd() && n < count; it.Next())
        sockets[n++] = it.Key();
    for (int i = 0; i < n; ++i) {
        CRukSocket* socket = sockets[i];
        // A socket deleted by an earlier socket's destructor is skipped.
        if (!IsRegistered(socket))
            continue;
        if (g_SockTraceLevel > 99) {
            const char* description = socket->GetDescription();
            printf("delete socket %p ", (void*)socket);
            printf("%s\n", description ? description : "<unknown>");
            fflush(stdout);
        }
        delete socket;
    }
}
