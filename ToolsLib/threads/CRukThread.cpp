#include "threads/CRukThread.h"

#include "threads/CRukWin32Lock.h"

CRukThread::CRukThread()
    : m_hThread(INVALID_HANDLE_VALUE), m_ThreadId(-1), m_hStopEvent(plat::CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CRukThread::~CRukThread()
{
    if (m_hStopEvent)
        plat::SetEvent(m_hStopEvent);
    if (HasThread())
        plat::WaitForSingleObject(m_hThread, 10000);
    if (m_hStopEvent)
        plat::CloseHandle(m_hStopEvent);
    if (HasThread())
        plat::CloseHandle(m_hThread);
}

int32_t CRukThread::Run()
{
    return 0;
}

bool CRukThread::Stop(DWORD milliseconds)
{
    plat::SetEvent(m_hStopEvent);
    if (!HasThread())
        return false;
    return plat::WaitForSingleObject(m_hThread, milliseconds) == WAIT_OBJECT_0;
}

uint32_t CRukThread::SleepOrExit(DWORD milliseconds)
{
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

void CRukThread::StopAndWait()
{
    plat::SetEvent(m_hStopEvent);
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
