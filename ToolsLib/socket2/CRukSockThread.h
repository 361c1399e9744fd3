// CRukSockThread: a thread that owns one socket registry and runs it. Each step (Select)
// executes the commands other threads posted, waits for socket events, the next timer or a
// wake-up, dispatches the events and fires the due timers. The thread ends by itself when its
// registry holds no socket, or when it is told to stop or to close all sockets.
// Thread rules: PostCommand, Wake, AddBusyHold and RemoveBusyHold may be called from any thread
// (the socket lock guards the command and child lists and the busy holds); everything else runs
// on the socket thread itself, or before it starts.
#pragma once

#include "containers/CRukDList.h"
#include "socket2/CRukThreadWake.h"
#include "threads/CRukThread.h"

#include "plat_types.h"

#include <atomic>
#include <cstdint>

class CRukFdSockets;

class CRukSockThread : public CRukThread, public CRukThreadWake {
public:
    // A posted command.
    struct SCmd : public CRukDLink {
        // What to do: 1 a child ended (argument: the child), -1 close all sockets and end.
        int32_t m_Code;
        // The command's argument.
        void* m_pArgument;
        // A second argument, 0 in every command of the program.
        int64_t m_Argument2;
    };
    // Command: a child socket thread has ended; wait for it and delete it.
    static const int kCmdChildEnded = 1;
    // Command: close all sockets and end.
    static const int kCmdCloseAll = -1;

    // Builds the registry and the wake event; joins the parent's child list. The operating-system
    // thread is not started: the creator calls Create.
    explicit CRukSockThread(CRukSockThread* parent = nullptr);
    // Tells the thread to close everything, waits for it without time limit, deletes the
    // remaining sockets and the registry.
    ~CRukSockThread() override;

    // Names the thread.
    void Prepare() override;
    // Runs Loop: 0 when it returned, 1 for a thrown plain text, 2 for an
    // XTOOError, 3 for anything else, 4 for a stop request. Tells the parent at the end.
    int Run() override;
    // Creates a socket thread with this one as parent; not started.
    virtual CRukSockThread* CreateChild();
    // Slot 5: does nothing.
    virtual void Reserved5();
    // Sets closing and deletes every socket of the registry.
    virtual void CloseAll();
    // Calls Select until it returns false.
    virtual void Loop();
    // One step; false when the thread is to end.
    virtual bool Select();

    // Queues a command and wakes the thread. Any thread.
    void PostCommand(int code, void* argument);
    // Adds a busy hold: while one is held the thread does not end for lack of sockets. Any thread.
    void AddBusyHold();
    // Removes a busy hold and returns the new count. Any thread.
    int RemoveBusyHold();
    // The registry this thread runs.
    CRukFdSockets* GetSockets() const { return m_pSockets; }
    // The number of Select steps taken so far. Any thread (approximate while running).
    uint64_t GetStepCount() const { return m_Steps.load(std::memory_order_relaxed); }

protected:
    // Whether the thread has children. Socket lock.
    bool HasChildren();
    // Current busy holds, read under the socket lock.
    int GetBusyHolds();

    // Posted commands, oldest first. Socket lock.
    CRukDList<SCmd> m_Commands;
    // Socket threads created with this one as parent. Socket lock.
    CRukDList<CRukSockThread> m_Children;
    // While 1 or more the thread does not end for lack of sockets. Socket lock.
    int32_t m_BusyHolds;
    // Set by CloseAll: the thread ends at its next step. Socket thread.
    uint8_t m_Closing;
    // The parent socket thread, or null. Socket lock.
    CRukSockThread* m_pParent;
    // The registry this thread owns.
    CRukFdSockets* m_pSockets;
    // Select steps taken. Written by the socket thread.
    std::atomic<uint64_t> m_Steps;
};

// The library stop: tells every socket thread registered with the library to stop and to close
// its sockets. Any thread.
void StopSocketThreads();

// A socket thread registered with the library, reached by StopSocketThreads.
typedef CRukSockThread CRukFileSockThread;
// Registers a socket thread with the library (for StopSocketThreads); false when no memory.
bool RegisterFileSockThread(CRukFileSockThread* thread);
// Takes a socket thread off the library's list; true when it was there.
bool UnregisterFileSockThread(CRukFileSockThread* thread);
