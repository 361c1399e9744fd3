/*
 * Runs a socket registry on its own thread and lets other threads steer it through a command
 * queue. Run calls Loop, which repeats Select: drain the commands, decide whether to end, wait and
 * dispatch, fire timers. PostCommand adds to the queue under the process-wide socket lock and sets
 * the wake event. A finished child posts itself to its parent, whose next step joins and deletes
 * it. A separate list of registered threads lets StopSocketThreads reach them from anywhere.
 */
#include "socket2/CRukSockThread.h"

#include "Errors/XTOOSockErr.h"
#include "socket2/CRukFdSockets.h"
#include "threads/CRukWin32Lock.h"

#include "platform/plat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

const char kFile[] = "ToolsLib/socket2/CRukSockThread.cpp";

typedef CRukDLink_pItem<CRukFileSockThread> CFileSockThreadItem;

// The socket threads registered with the library; the library stop walks it. Socket lock.
CRukDList<CFileSockThreadItem>& FileSockThreads()
{
    // Created on first use and not deleted, so the list is still there for calls made during
    // static destruction.
    static CRukDList<CFileSockThreadItem>* list = new CRukDList<CFileSockThreadItem>();
    return *list;
}

}  // namespace

CRukSockThread::CRukSockThread(CRukSockThread* parent)
    : m_BusyHolds(0), m_Closing(0), m_pParent(parent), m_pSockets(nullptr), m_Steps(0)
{
    m_pSockets = new CRukFdSockets(this, this);
    // Manual reset: a signal set while nobody is waiting stays set until the event is reset.
    m_hWakeEvent = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_pParent) {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        m_pParent->m_Children.AddAtEnd(this);
    }
}

CRukSockThread::~CRukSockThread()
{
    // The command wakes a waiting thread at once; it closes the sockets and ends.
    PostCommand(kCmdCloseAll, nullptr);
    StopAndWait();
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        if (m_hWakeEvent)
            plat::CloseHandle(m_hWakeEvent);
        // PostCommand tests the handle under this same lock, so it cannot signal a handle that is
        // already closed.
        m_hWakeEvent = nullptr;
        if (m_pParent) {
            CRukDList<CRukSockThread>::Unlink(this);
            m_pParent = nullptr;
        }
    }
    // A thread that left Loop through an exception may not have executed the close command, so
    // sockets can still be left here.
    m_pSockets->DeleteAllSockets();
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        delete m_pSockets;
        m_pSockets = nullptr;
        while (SCmd* command = m_Commands.RemoveFirst())
            delete command;
    }
}

void CRukSockThread::PostCommand(int code, void* argument)
{
    // Allocated before the lock is taken, so a failed allocation leaves the queue untouched.
    SCmd* command = new SCmd();
    command->m_Code = code;
    command->m_pArgument = argument;
    command->m_Argument2 = 0;
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    m_Commands.AddAtEnd(command);
    if (m_hWakeEvent)
        plat::SetEvent(m_hWakeEvent);
}

void CRukSockThread::AddBusyHold()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    ++m_BusyHolds;
}

int CRukSockThread::RemoveBusyHold()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    return --m_BusyHolds;
}

int CRukSockThread::GetBusyHolds()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    return m_BusyHolds;
}

bool CRukSockThread::HasChildren()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    return !m_Children.IsEmpty();
}

CRukSockThread* CRukSockThread::CreateChild()
{
    return new CRukSockThread(this);
}

void CRukSockThread::Reserved5() {}

void CRukSockThread::CloseAll()
{
    m_Closing = 1;
    m_pSockets->DeleteAllSockets();
}

void CRukSockThread::Loop()
{
    while (Select()) {
    }
}

bool CRukSockThread::Select()
{
    m_Steps.fetch_add(1, std::memory_order_relaxed);
    int busyHolds;
    bool hasChildren;
    for (;;) {
        std::unique_ptr<SCmd> command;
        {
            // One hold gives the next command and, once none is left, what decides below
            // whether the thread ends: a pass without commands takes the lock once.
            CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
            command.reset(m_Commands.RemoveFirst());
            busyHolds = m_BusyHolds;
            hasChildren = !m_Children.IsEmpty();
        }
        // Commands execute after the hold has ended, so waiting for a child does not keep the
        // process-wide lock from other threads.
        if (!command)
            break;
        if (command->m_Code == kCmdChildEnded) {
            CRukSockThread* child = static_cast<CRukSockThread*>(command->m_pArgument);
            // The child posted this from inside its own Run and may still be finishing. Deleting
            // it also unlinks it from m_Children, which the next pass of this loop sees.
            child->StopAndWait();
            delete child;
        } else if (command->m_Code == kCmdCloseAll) {
            CloseAll();
        }
    }
    // Holds and children outrank closing: with m_Closing 1 and one child left, the steps go on
    // until the child's end command has been handled. With neither, a close command drained above
    // ends the thread in this same step, without another wait.
    if (busyHolds < 1 && !hasChildren) {
        if (m_Closing || m_pSockets->GetSocketCount() == 0)
            return false;
        SleepOrExit(0);
    }
    if (m_pSockets->WaitAndDispatch() < 0)
        RaiseSockErr("Select()");
    m_pSockets->FireTimers();
    return true;
}

void CRukSockThread::Prepare()
{
    SetThreadName("CRukSockThread");
}

int CRukSockThread::Run()
{
    m_RunningThreadId.store(plat::GetCurrentThreadId(), std::memory_order_relaxed);
    int result = 0;
    try {
        Loop();
    } catch (const char* text) {
        XTOOSockErr dropped(text, nullptr, nullptr, -1);
        result = 1;
    } catch (const XTOOError&) {
        result = 2;
    } catch (const eExitThread&) {
        result = 4;
    } catch (...) {
        try {
            // Building the error can itself throw; the inner handler keeps that from escaping Run.
            XTOOSockErr dropped("\nUnknown error.", nullptr, nullptr, -1);
        } catch (...) {
            int code = errno;
            const char* text = code ? strerror(code) : nullptr;
            printf("\nUnknown error. Errno = %d %s\n", code, text ? text : "");
        }
        result = 3;
    }
    m_RunningThreadId.store(0, std::memory_order_relaxed);
    // Posted after Loop is done, because the parent answers by blocking until this thread ends;
    // work added below would hold up the parent.
    if (m_pParent)
        m_pParent->PostCommand(kCmdChildEnded, this);
    return result;
}

bool RegisterFileSockThread(CRukFileSockThread* thread)
{
    // The list links a separate item, since the thread's own link may already be in its parent's
    // child list.
    CFileSockThreadItem* item = new (std::nothrow) CFileSockThreadItem(thread);
    if (!item)
        return false;
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    FileSockThreads().AddAtEnd(item);
    return true;
}

bool UnregisterFileSockThread(CRukFileSockThread* thread)
{
    CFileSockThreadItem* found = nullptr;
    {
        CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
        CRukDList<CFileSockThreadItem>& list = FileSockThreads();
        for (CFileSockThreadItem* item = list.First(); item; item = list.Next(item)) {
            // Stops at the first match, so a thread registered twice needs two calls.
            if (item->m_pItem == thread) {
                CRukDList<CFileSockThreadItem>::Unlink(item);
                found = item;
                break;
            }
        }
    }
    delete found;
    return found != nullptr;
}

void StopSocketThreads()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, __LINE__);
    CRukDList<CFileSockThreadItem>& list = FileSockThreads();
    for (CFileSockThreadItem* item = list.First(); item; item = list.Next(item)) {
        // A zero wait matters here: the thread needs the socket lock to finish its step, and this
        // function holds it throughout.
        item->m_pItem->Stop(0);
        // PostCommand takes the socket lock again, so this relies on the lock being re-entrant for
        // its owner.
        item->m_pItem->PostCommand(CRukSockThread::kCmdCloseAll, nullptr);
    }
}
