#include "threads/CRukThread.h"

#include "threads/CRukWin32Lock.h"

CRukThread::CRukThread()
    : m_hThread(INVALID_HANDLE_VALUE),
      m_ThreadId(-1),
      m_hStopEvent(plat::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_StopAsked(false),
      m_hReleaseEvent(nullptr),
      m_hHeldEvent(nullptr)
{
}

CRukThread::~CRukThread()
{
    AskStop();
    if (HasThread())
        plat::WaitForSingleObject(m_hThread, 10000);
    if (m_hStopEvent)
        plat::CloseHandle(m_hStopEvent);
    if (HasThread())
        plat::CloseHandle(m_hThread);
    if (m_hReleaseEvent)
        plat::CloseHandle(m_hReleaseEvent);
    if (m_hHeldEvent)
        plat::CloseHandle(m_hHeldEvent);
}

int32_t CRukThread::Run()
{
    return 0;
}

void CRukThread::Prepare() {}

void CRukThread::AskStop()
{
    m_StopAsked.store(true, std::memory_order_release);
    if (m_hStopEvent)
        plat::SetEvent(m_hStopEvent);
}

bool CRukThread::Stop(DWORD milliseconds)
{
    AskStop();
    if (!HasThread())
        return false;
    return plat::WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0;
}

uint32_t CRukThread::SleepOrExit(DWORD milliseconds)
{
    // The look without sleeping, which a socket thread takes on every pass, needs no system call
    // while no stop was asked for.
    if (milliseconds == 0 && m_hStopEvent && !m_StopAsked.load(std::memory_order_acquire))
        return WAIT_TIMEOUT + 1;
    DWORD r = plat::WaitForSingleObject(m_hStopEvent, milliseconds);
    if (r != WAIT_TIMEOUT)
        throw eExitThread();
    return r + 1;
}

bool CRukThread::Create()
{
    // One object runs one thread; a second start would lose the first thread's handle.
    if (HasThread())
        return false;
    unsigned id = 0;
    uintptr_t handle = plat::_beginthreadex(nullptr, 0, &CRukThread::StartRoutine, this, 0, &id);
    if (handle == 0)
        return false;
    m_hThread = reinterpret_cast<HANDLE>(handle);
    m_ThreadId = static_cast<int32_t>(id);
    return true;
}

bool CRukThread::CreateHeld()
{
    if (HasThread())
        return false;
    if (m_hReleaseEvent == nullptr)
        m_hReleaseEvent = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hHeldEvent == nullptr)
        m_hHeldEvent = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hReleaseEvent == nullptr || m_hHeldEvent == nullptr || !Create())
        return false;
    // The thread's own start (and, should it fail there, its end) is over before the caller
    // goes on.
    const HANDLE waits[2] = {m_hHeldEvent, m_hThread};
    plat::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    return true;
}

void CRukThread::Release()
{
    if (m_hReleaseEvent)
        plat::SetEvent(m_hReleaseEvent);
}

void CRukThread::StopAndWait()
{
    AskStop();
    if (HasThread())
        plat::WaitForSingleObject(m_hThread, INFINITE);
}

void CRukThread::SetThreadName(const char* name)
{
    plat::SetThreadName(name);
}

unsigned PLAT_STDCALL CRukThread::StartRoutine(void* argument)
{
    CRukThread* self = static_cast<CRukThread*>(argument);
    self->Prepare();
    if (self->m_hReleaseEvent != nullptr) {
        // Held: the release (or a stop request) comes from the creating thread.
        plat::SetEvent(self->m_hHeldEvent);
        const HANDLE waits[2] = {self->m_hReleaseEvent, self->m_hStopEvent};
        if (plat::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
            return 0;
    }
    unsigned result;
    try {
        result = static_cast<unsigned>(self->Run());
    } catch (...) {
        result = static_cast<unsigned>(-1);
    }
    // A lock this thread still holds is given up, so that the next thread to lock it takes it
    // over instead of waiting for ever.
    CRukWin32Lock::AbandonHeldLocks();
    return result;
}
