// The objects behind HANDLE values and the handle table of the POSIX backend.
#include "posix_kernel_object.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {
namespace posix {
namespace {

// Adds to or empties an eventfd; both keep trying when a signal interrupts them.
void AddToEventFd(int fd)
{
    uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void DrainEventFd(int fd)
{
    uint64_t value;
    while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// One slot of the handle table: the object and the generation that makes stale handles fail.
struct HandleSlot {
    std::shared_ptr<KernelObject> object;
    uint32_t generation = 0;
    bool permanent = false;
};

// The process-wide handle table. A handle is (generation << 32) | ((index + 1) << 2), so it is
// never 0 or INVALID_HANDLE_VALUE and a closed handle does not reach the slot's next object.
class HandleTable {
public:
    HANDLE Insert(const std::shared_ptr<KernelObject>& object, bool permanent)
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        size_t index;
        if (!m_Free.empty()) {
            index = m_Free.back();
            m_Free.pop_back();
        } else {
            if (m_Slots.size() >= kMaxHandles)
                return nullptr;
            index = m_Slots.size();
            m_Slots.emplace_back();
        }
        HandleSlot& slot = m_Slots[index];
        slot.object = object;
        slot.generation = (slot.generation + 1) & 0x7FFFFFFFu;
        if (slot.generation == 0)
            slot.generation = 1;
        slot.permanent = permanent;
        return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(slot.generation) << 32) |
                                        (static_cast<uintptr_t>(index + 1) << 2));
    }

    std::shared_ptr<KernelObject> Lookup(HANDLE handle)
    {
        size_t index;
        uint32_t generation;
        if (!Decode(handle, &index, &generation))
            return nullptr;
        std::lock_guard<std::mutex> hold(m_Lock);
        if (index >= m_Slots.size() || m_Slots[index].generation != generation)
            return nullptr;
        return m_Slots[index].object;
    }

    bool Remove(HANDLE handle)
    {
        size_t index;
        uint32_t generation;
        if (!Decode(handle, &index, &generation))
            return false;
        std::shared_ptr<KernelObject> last;  // destroyed outside the table lock
        std::lock_guard<std::mutex> hold(m_Lock);
        if (index >= m_Slots.size() || m_Slots[index].generation != generation || !m_Slots[index].object)
            return false;
        if (m_Slots[index].permanent)
            return true;
        last.swap(m_Slots[index].object);
        m_Free.push_back(index);
        return true;
    }

    HANDLE Standard(int fd)
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            if (m_Standard[fd])
                return m_Standard[fd];
        }
        auto object = std::make_shared<KernelObject>(ObjectKind::File, fd, false);
        HANDLE handle = Insert(object, true);
        std::lock_guard<std::mutex> hold(m_Lock);
        if (!m_Standard[fd])
            m_Standard[fd] = handle;
        return m_Standard[fd];  // a racing first use leaves one extra permanent slot
    }

private:
    static bool Decode(HANDLE handle, size_t* index, uint32_t* generation)
    {
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        uintptr_t low = value & 0xFFFFFFFFu;
        if ((low & 3) != 0 || low == 0)
            return false;
        *index = (low >> 2) - 1;
        *generation = static_cast<uint32_t>(value >> 32);
        return true;
    }

    static const size_t kMaxHandles = 1u << 24;
    // Guards every member.
    std::mutex m_Lock;
    std::vector<HandleSlot> m_Slots;
    std::vector<size_t> m_Free;
    HANDLE m_Standard[3] = {nullptr, nullptr, nullptr};
};

// The table lives for the whole process, also while other statics are destroyed at exit.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

std::atomic<DWORD> g_nextThreadId{1};

// Per-thread state: its id, the mutexes it owns (abandoned when it ends) and its wake descriptor.
struct ThreadState {
    DWORD id = 0;
    std::vector<std::weak_ptr<KernelObject>> owned;
    int wakeFd = -1;
    uint64_t calls = 0;
    ~ThreadState()
    {
        AbandonAll();
        if (wakeFd >= 0)
            ::close(wakeFd);
    }
    void AbandonAll()
    {
        std::vector<std::weak_ptr<KernelObject>> owned2;
        owned2.swap(owned);
        for (auto& weak : owned2) {
            std::shared_ptr<KernelObject> mutex = weak.lock();
            if (!mutex)
                continue;
            std::lock_guard<std::mutex> hold(mutex->m_Lock);
            if (mutex->m_Owner == id) {
                mutex->m_Owner = 0;
                mutex->m_Recursion = 0;
                mutex->m_Abandoned = true;
                mutex->SetSignalled(true);
            }
        }
    }
};

thread_local ThreadState t_thread;

}  // namespace

KernelObject::KernelObject(ObjectKind kind, int fd, bool ownsFd) : m_Kind(kind), m_Fd(fd), m_OwnsFd(ownsFd) {}

KernelObject::~KernelObject()
{
    if (m_OwnsFd && m_Fd >= 0)
        ::close(m_Fd);
}

void KernelObject::SetSignalled(bool signalled)
{
    if (signalled == m_Signalled)
        return;
    m_Signalled = signalled;
    if (signalled)
        ++m_SignalCount;
    // A waiter registers before it looks at the state, so it either sees the object signalled
    // or is on the list by now.
    if (signalled)
        WakeWaiters();
}

DWORD KernelObject::TryAcquire(DWORD self)
{
    switch (m_Kind) {
    case ObjectKind::Event:
        if (!m_Signalled)
            return WAIT_TIMEOUT;
        if (!m_ManualReset)
            SetSignalled(false);
        return WAIT_OBJECT_0;
    case ObjectKind::Mutex:
        if (m_Owner == self) {
            ++m_Recursion;
            return WAIT_OBJECT_0;
        }
        if (m_Owner != 0)
            return WAIT_TIMEOUT;
        m_Owner = self;
        m_Recursion = 1;
        SetSignalled(false);
        if (m_Abandoned) {
            m_Abandoned = false;
            return WAIT_ABANDONED_0;
        }
        return WAIT_OBJECT_0;
    case ObjectKind::Thread:
        return m_Signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    default:
        return WAIT_FAILED;
    }
}

void KernelObject::WakeWaiters()
{
    for (int fd : m_WaiterFds)
        AddToEventFd(fd);
}

HANDLE InsertHandle(const std::shared_ptr<KernelObject>& object)
{
    return Table().Insert(object, false);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    return Table().Lookup(handle);
}

bool RemoveHandle(HANDLE handle)
{
    return Table().Remove(handle);
}

HANDLE StandardHandle(int fd)
{
    if (fd < 0 || fd > 2)
        return nullptr;
    return Table().Standard(fd);
}

DWORD CurrentThreadId()
{
    if (t_thread.id == 0)
        t_thread.id = NewThreadId();
    return t_thread.id;
}

void AssignCurrentThreadId(DWORD id)
{
    t_thread.id = id;
}

DWORD NewThreadId()
{
    DWORD id = g_nextThreadId.fetch_add(1);
    if (id == 0)
        id = g_nextThreadId.fetch_add(1);
    return id;
}

void NoteMutexOwned(const std::shared_ptr<KernelObject>& mutex)
{
    // Forget mutexes that are gone, so that a thread creating many does not collect them.
    auto& owned = t_thread.owned;
    owned.erase(
        std::remove_if(owned.begin(), owned.end(), [](const std::weak_ptr<KernelObject>& w) { return w.expired(); }),
        owned.end());
    owned.push_back(mutex);
}

void NoteMutexReleased(const KernelObject* mutex)
{
    auto& owned = t_thread.owned;
    owned.erase(std::remove_if(owned.begin(), owned.end(),
                               [mutex](const std::weak_ptr<KernelObject>& w) {
                                   std::shared_ptr<KernelObject> held = w.lock();
                                   return !held || held.get() == mutex;
                               }),
                owned.end());
}

void AbandonOwnedMutexes()
{
    t_thread.AbandonAll();
}

int CurrentThreadWakeFd()
{
    if (t_thread.wakeFd < 0)
        t_thread.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return t_thread.wakeFd;
}

void DrainCurrentThreadWakeFd()
{
    if (t_thread.wakeFd >= 0)
        DrainEventFd(t_thread.wakeFd);
}

void NoteThreadCall()
{
    ++t_thread.calls;
}

uint64_t ThreadCallCount()
{
    return t_thread.calls;
}

}  // namespace posix
}  // namespace plat
