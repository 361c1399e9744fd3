// Kernel objects, waits, threads and the last error of the POSIX backend.
#include "platform/plat.h"
#include "posix_system.h"
#include "posix_errors.h"
#include "posix_kernel_object.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <vector>

namespace plat {

namespace {

using posix::KernelObject;
using posix::ObjectKind;

thread_local DWORD t_lastError = 0;

// Fails a call with a Windows error code.
template <typename T>
T Fail(DWORD code, T result)
{
    t_lastError = code;
    return result;
}

// The object of a handle when it is of the wanted kind.
std::shared_ptr<KernelObject> ObjectOf(HANDLE handle, ObjectKind kind)
{
    std::shared_ptr<KernelObject> object = posix::LookupHandle(handle);
    if (object && object->m_Kind != kind)
        return nullptr;
    return object;
}

using posix::ClockNs;

// A wait source collected for one poll, where its descriptors sit in the poll set, and its
// count of application calls when it was asked for them.
struct CollectedSource {
    std::shared_ptr<posix::WaitSource> source;
    size_t first;
    int count;
    uint64_t mark;
};

// The poll set of one wait and the sources it came from. One per thread, emptied after every
// poll and reused, so that a thread's waits allocate only while the buffers grow.
struct PollSet {
    std::vector<pollfd> fds;
    std::vector<CollectedSource> sources;
};

thread_local PollSet t_pollSet;

// Collects the wait sources of an event. Caller holds the object's lock.
void CollectSources(const KernelObject* object, PollSet& set)
{
    for (const auto& source : object->m_Sources)
        set.sources.push_back(CollectedSource{source, 0, 0, 0});
}

// Asks every collected source for its descriptors and appends them to the poll set.
void PrepareSources(PollSet& set)
{
    // Each source may ask for a few descriptors; a socket needs one.
    const int kRoomPerSource = 8;
    for (CollectedSource& collected : set.sources) {
        collected.first = set.fds.size();
        set.fds.resize(collected.first + kRoomPerSource);
        int added = collected.source->PreparePoll(set.fds.data() + collected.first, kRoomPerSource, &collected.mark);
        collected.count = std::max(0, std::min(added, kRoomPerSource));
        set.fds.resize(collected.first + static_cast<size_t>(collected.count));
    }
    for (pollfd& fd : set.fds)
        fd.revents = 0;
}

// Hands every source what poll saw of its descriptors (nothing when no poll ran or it failed),
// then empties the set, which lets the sources go.
void FinishSources(PollSet& set, bool polled)
{
    // A source that added no descriptor may sit at the very end: its results start one past
    // the last element, so they are addressed through data(), never through an index.
    for (CollectedSource& collected : set.sources)
        collected.source->PollDone(set.fds.data() + collected.first, polled ? collected.count : 0, collected.mark);
    set.sources.clear();
    set.fds.clear();
}

// Looks at the selected sockets of the wait's events without sleeping, so that readiness that
// arose since the last sleeping wait is recorded before the wait looks at its objects: by a
// zero-time wait, by a wait that another handle ends at once, as Windows records it as it
// arises. Mutexes, threads and events without a selected socket cost no system call here.
void RefreshSources(KernelObject* const* objects, size_t objectCount)
{
    PollSet& set = t_pollSet;
    for (size_t k = 0; k < objectCount; ++k) {
        KernelObject* object = objects[k];
        if (object->m_Kind != ObjectKind::Event)
            continue;
        std::lock_guard<std::mutex> hold(object->m_Lock);
        CollectSources(object, set);
    }
    if (set.sources.empty())
        return;
    PrepareSources(set);
    int result = 0;
    if (!set.fds.empty()) {
        do
            result = ::poll(set.fds.data(), set.fds.size(), 0);
        while (result < 0 && errno == EINTR);
    }
    FinishSources(set, result >= 0);
}

// Sleeps in poll until one of the objects may have become signalled, a wait source has been
// attached or detached, or the deadline (ns, -1 for none) has passed. The calling thread's wake
// descriptor is registered with every object first; an object found signalled then ends the
// wait at once. Wait sources of the events are asked which descriptors to add and are told what
// poll saw. pulsed[k] becomes true when objects[k] is a manual-reset event that was signalled
// while the thread slept, even if it has been reset since. False when poll failed.
bool PollObjects(KernelObject* const* objects, size_t objectCount, int64_t deadline, bool* pulsed)
{
    int wakeFd = posix::CurrentThreadWakeFd();
    if (wakeFd < 0)
        return false;
    PollSet& set = t_pollSet;
    set.fds.push_back(pollfd{wakeFd, POLLIN, 0});
    uint64_t signalCounts[MAXIMUM_WAIT_OBJECTS];
    bool ready = false;
    for (size_t k = 0; k < objectCount; ++k) {
        KernelObject* object = objects[k];
        std::lock_guard<std::mutex> hold(object->m_Lock);
        object->m_WaiterFds.push_back(wakeFd);
        signalCounts[k] = object->m_SignalCount;
        if (object->m_Signalled)
            ready = true;
        CollectSources(object, set);
    }
    PrepareSources(set);

    int result = 0;
    int pollError = 0;
    if (!ready) {
        timespec timeout;
        timespec* timeoutPointer = nullptr;
        if (deadline >= 0) {
            int64_t left = std::max<int64_t>(0, deadline - ClockNs());
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
            timeoutPointer = &timeout;
        }
        result = ::ppoll(set.fds.data(), set.fds.size(), timeoutPointer, nullptr);
        pollError = errno;
    }

    for (size_t k = 0; k < objectCount; ++k) {
        KernelObject* object = objects[k];
        std::lock_guard<std::mutex> hold(object->m_Lock);
        auto found = std::find(object->m_WaiterFds.begin(), object->m_WaiterFds.end(), wakeFd);
        if (found != object->m_WaiterFds.end())
            object->m_WaiterFds.erase(found);
        if (object->m_Kind == ObjectKind::Event && object->m_ManualReset && object->m_SignalCount != signalCounts[k])
            pulsed[k] = true;
    }
    // A wake-up that came after the registration but was not needed is emptied here, or the next
    // poll would return at once for nothing.
    if (result > 0 && (set.fds[0].revents & POLLIN))
        posix::DrainCurrentThreadWakeFd();
    FinishSources(set, !ready && result >= 0);
    errno = pollError;
    return result >= 0 || pollError == EINTR;
}

}  // namespace

// ---- Kernel objects -----------------------------------------------------------------------------

HANDLE CreateMutexW(void* security, BOOL initialOwner, const WCHAR* name)
{
    if (name && name[0])
        return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    auto mutex = std::make_shared<KernelObject>(ObjectKind::Mutex);
    {
        std::lock_guard<std::mutex> hold(mutex->m_Lock);
        if (initialOwner) {
            mutex->m_Owner = posix::CurrentThreadId();
            mutex->m_Recursion = 1;
        } else {
            mutex->SetSignalled(true);
        }
    }
    HANDLE handle = posix::InsertHandle(mutex);
    if (!handle)
        return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (initialOwner)
        posix::NoteMutexOwned(mutex);
    t_lastError = ERROR_SUCCESS;
    return handle;
}

BOOL ReleaseMutex(HANDLE handle)
{
    std::shared_ptr<KernelObject> mutex = ObjectOf(handle, ObjectKind::Mutex);
    if (!mutex)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    bool freed = false;
    {
        std::lock_guard<std::mutex> hold(mutex->m_Lock);
        if (mutex->m_Owner != posix::CurrentThreadId() || mutex->m_Recursion == 0)
            return Fail(ERROR_NOT_OWNER, FALSE);
        if (--mutex->m_Recursion == 0) {
            mutex->m_Owner = 0;
            mutex->SetSignalled(true);
            freed = true;
        }
    }
    if (freed)
        posix::NoteMutexReleased(mutex.get());
    return TRUE;
}

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name)
{
    if (name && name[0])
        return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
    auto event = std::make_shared<KernelObject>(ObjectKind::Event);
    {
        std::lock_guard<std::mutex> hold(event->m_Lock);
        event->m_ManualReset = manualReset != FALSE;
        event->SetSignalled(initialState != FALSE);
    }
    HANDLE handle = posix::InsertHandle(event);
    if (!handle)
        return Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    t_lastError = ERROR_SUCCESS;
    return handle;
}

BOOL SetEvent(HANDLE handle)
{
    std::shared_ptr<KernelObject> event = ObjectOf(handle, ObjectKind::Event);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> hold(event->m_Lock);
    event->SetSignalled(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    std::shared_ptr<KernelObject> event = ObjectOf(handle, ObjectKind::Event);
    if (!event)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> hold(event->m_Lock);
    event->SetSignalled(false);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle)
{
    if (!posix::RemoveHandle(handle))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles)
        return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
    if (waitAll)
        return Fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
    // The wait holds the objects, so that a handle closed meanwhile does not pull them away.
    std::shared_ptr<KernelObject> held[MAXIMUM_WAIT_OBJECTS];
    // Each object once, for poll, and where each handle's object sits among them; kept on the
    // stack so that a wait that is satisfied at once (every uncontended lock) allocates nothing.
    KernelObject* distinct[MAXIMUM_WAIT_OBJECTS];
    size_t distinctOf[MAXIMUM_WAIT_OBJECTS];
    bool pulsed[MAXIMUM_WAIT_OBJECTS];
    size_t distinctCount = 0;
    for (DWORD i = 0; i < count; ++i) {
        held[i] = posix::LookupHandle(handles[i]);
        if (!held[i] || !held[i]->Waitable())
            return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        size_t k = static_cast<size_t>(std::find(distinct, distinct + distinctCount, held[i].get()) - distinct);
        if (k == distinctCount) {
            distinct[distinctCount] = held[i].get();
            pulsed[distinctCount] = false;
            ++distinctCount;
        }
        distinctOf[i] = k;
    }
    const DWORD self = posix::CurrentThreadId();
    posix::NoteThreadCall();
    const int64_t deadline = milliseconds == INFINITE ? -1 : ClockNs() + static_cast<int64_t>(milliseconds) * 1000000;
    // The first look records what the selected sockets have become since the last sleeping
    // wait; after a sleep the poll around it has done that.
    bool refresh = true;
    for (;;) {
        if (refresh)
            RefreshSources(distinct, distinctCount);
        for (DWORD i = 0; i < count; ++i) {
            KernelObject* object = held[i].get();
            DWORD result;
            bool newlyOwned;
            {
                std::lock_guard<std::mutex> hold(object->m_Lock);
                result = object->TryAcquire(self);
                newlyOwned = object->m_Kind == ObjectKind::Mutex && result != WAIT_TIMEOUT && object->m_Recursion == 1;
            }
            // A manual-reset event set while this thread slept released it, even if another
            // thread has reset it since.
            if (result == WAIT_TIMEOUT && pulsed[distinctOf[i]])
                result = WAIT_OBJECT_0;
            if (result == WAIT_TIMEOUT)
                continue;
            if (newlyOwned)
                posix::NoteMutexOwned(held[i]);
            return result + i;
        }
        if (deadline >= 0 && ClockNs() >= deadline)
            return WAIT_TIMEOUT;
        if (!PollObjects(distinct, distinctCount, deadline, pulsed))
            return Fail(posix::WinErrorFromErrno(errno), WAIT_FAILED);
        refresh = false;
    }
}

namespace posix {

bool AttachWaitSource(HANDLE handle, const std::shared_ptr<WaitSource>& source)
{
    std::shared_ptr<KernelObject> event = ObjectOf(handle, ObjectKind::Event);
    if (!event || !source)
        return false;
    std::lock_guard<std::mutex> hold(event->m_Lock);
    event->m_Sources.push_back(source);
    event->WakeWaiters();
    return true;
}

bool DetachWaitSource(HANDLE handle, const WaitSource* source)
{
    std::shared_ptr<KernelObject> event = ObjectOf(handle, ObjectKind::Event);
    if (!event)
        return false;
    std::lock_guard<std::mutex> hold(event->m_Lock);
    auto& sources = event->m_Sources;
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [source](const std::shared_ptr<WaitSource>& s) { return s.get() == source; }),
                  sources.end());
    event->WakeWaiters();
    return true;
}

}  // namespace posix

// ---- Threads ------------------------------------------------------------------------------------

namespace {

// What a starting thread needs: its routine and argument, its id and its object.
struct ThreadStart {
    ThreadStartRoutine routine;
    void* argument;
    DWORD id;
    std::shared_ptr<KernelObject> object;
};

void* ThreadMain(void* raw)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    posix::AssignCurrentThreadId(start->id);
    unsigned code = start->routine(start->argument);
    // A thread that ends holding mutexes abandons them before its handle is signalled.
    posix::AbandonOwnedMutexes();
    std::lock_guard<std::mutex> hold(start->object->m_Lock);
    start->object->m_ExitCode = code;
    start->object->SetSignalled(true);
    return nullptr;
}

}  // namespace

uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    if (!start || initFlag != 0) {
        errno = EINVAL;
        return Fail<uintptr_t>(ERROR_INVALID_PARAMETER, 0);
    }
    auto object = std::make_shared<KernelObject>(ObjectKind::Thread);
    HANDLE handle = posix::InsertHandle(object);
    if (!handle)
        return Fail<uintptr_t>(ERROR_NOT_ENOUGH_MEMORY, 0);
    auto* context = new ThreadStart{start, argument, posix::NewThreadId(), object};
    DWORD id = context->id;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0)
        pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ThreadMain, context);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete context;
        posix::RemoveHandle(handle);
        errno = error;
        return Fail<uintptr_t>(posix::WinErrorFromErrno(error), 0);
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode)
{
    std::shared_ptr<KernelObject> thread = ObjectOf(handle, ObjectKind::Thread);
    if (!thread || !exitCode)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    std::lock_guard<std::mutex> hold(thread->m_Lock);
    *exitCode = thread->m_ExitCode;
    return TRUE;
}

DWORD GetCurrentThreadId()
{
    return posix::CurrentThreadId();
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;)
            pause();
    }
    timespec left;
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void SetThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

}  // namespace plat
