// Internal to the POSIX backend: the objects behind HANDLE values (events, mutexes, threads,
// files) and the process-wide table that maps handles to them.
#pragma once

#include "plat_types.h"
#include "posix_wait_source.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plat {
namespace posix {

enum class ObjectKind { Event, Mutex, Thread, File };

// One kernel object. Its state lives under m_Lock; a thread that finds nothing signalled
// registers its own wake descriptor with every object it waits on and sleeps in poll, and the
// object writes to those descriptors when it becomes signalled. An object nobody waits on
// changes state without a system call, so an uncontended mutex or an event set and reset by
// one thread costs no more than the lock. m_Kind and m_Fd are fixed at construction and may be
// read by any thread without the lock.
class KernelObject {
public:
    // Makes an object of a kind. A file object takes over fd and closes it at the end when
    // ownsFd is true.
    explicit KernelObject(ObjectKind kind, int fd = -1, bool ownsFd = false);
    ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Whether threads can wait on the object.
    bool Waitable() const { return m_Kind != ObjectKind::File; }
    // Sets the signalled state; becoming signalled wakes the threads waiting on the object.
    // Caller holds m_Lock.
    void SetSignalled(bool signalled);
    // Tries to satisfy a wait by the calling thread (id self). Caller holds m_Lock. Returns
    // WAIT_OBJECT_0 or WAIT_ABANDONED_0 when the wait is satisfied (consuming an auto-reset
    // event, taking a mutex), WAIT_TIMEOUT when the object is not signalled.
    DWORD TryAcquire(DWORD self);
    // Wakes the threads now blocked in a wait that includes this object, so that they look at
    // its state (and an event's wait sources) again. Caller holds m_Lock.
    void WakeWaiters();

    // What the object is; fixed.
    const ObjectKind m_Kind;
    // The descriptor of a file object, -1 for the other kinds; fixed.
    const int m_Fd;
    // Whether the file descriptor is closed with the object (not for the standard handles).
    const bool m_OwnsFd;
    // Guards every member below.
    std::mutex m_Lock;
    // Signalled: an event is set, a mutex is free, a thread has ended.
    bool m_Signalled = false;
    // How often the object has become signalled. A sleeping wait compares it before and after,
    // so that a manual-reset event set and at once reset by another thread still releases it,
    // as SetEvent releases every thread waiting at that moment.
    uint64_t m_SignalCount = 0;
    // Event: whether a satisfied wait leaves the event set.
    bool m_ManualReset = false;
    // Mutex: owning thread id (0 when free), its hold count, and whether the previous owner
    // ended while holding it (reported to the next thread that takes it).
    DWORD m_Owner = 0;
    unsigned m_Recursion = 0;
    bool m_Abandoned = false;
    // Thread: the exit code, STILL_ACTIVE while running.
    DWORD m_ExitCode = 259;
    // Event: the sources of selected sockets that take part in every wait on the event.
    std::vector<std::shared_ptr<WaitSource>> m_Sources;
    // The wake descriptors of the threads now waiting on this object (one entry per wait).
    std::vector<int> m_WaiterFds;
};

// Puts an object into the handle table and returns its new handle (null when the table is full).
HANDLE InsertHandle(const std::shared_ptr<KernelObject>& object);
// The object of a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes a handle from the table; the object lives on while a wait still holds it. False when
// the handle is not open. The standard handles stay in the table.
bool RemoveHandle(HANDLE handle);
// The handle of standard descriptor 0, 1 or 2, made on first use and never removed.
HANDLE StandardHandle(int fd);

// The id of the calling thread as GetCurrentThreadId reports it (never 0).
DWORD CurrentThreadId();
// Gives the calling thread a pre-assigned id; used by the thread start before anything else.
void AssignCurrentThreadId(DWORD id);
// A fresh thread id for a thread about to start.
DWORD NewThreadId();
// Notes that the calling thread took a mutex for the first time, or gave it up.
void NoteMutexOwned(const std::shared_ptr<KernelObject>& mutex);
void NoteMutexReleased(const KernelObject* mutex);
// Marks every mutex the calling thread still owns as abandoned and frees it; called when the
// thread ends (explicitly by the thread start, otherwise by the thread's exit clean-up).
void AbandonOwnedMutexes();
// The calling thread's own eventfd through which AttachWaitSource interrupts its poll.
int CurrentThreadWakeFd();
// Empties the calling thread's wake descriptor after a poll.
void DrainCurrentThreadWakeFd();
// Counts the calling thread's waits and socket calls (anything through which the thread may
// have made a socket ready or looked at one). A wait's look at a socket stands for the
// enumeration that follows it on the same thread only while this count has not moved.
void NoteThreadCall();
uint64_t ThreadCallCount();

}  // namespace posix
}  // namespace plat
