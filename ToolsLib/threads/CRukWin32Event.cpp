/*
 * Waiters are counted under the lock but sleep outside it, so a signaller can get in. The event
 * only says that wake-ups may exist; for a non-manual object the pending count decides how many
 * waiters may leave. Whoever takes the last pulsed wake-up, or is the last woken out of a
 * non-manual object, resets the event.
 */
#include "threads/CRukWin32Event.h"

CRukWin32Event::CRukWin32Event(bool manual)
    : m_Manual(manual ? 1 : 0),
      m_hEvent(plat::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_Borrowed(0),
      m_Waiters(0),
      m_Pending(0),
      m_Pulses(0)
{
}

CRukWin32Event::~CRukWin32Event()
{
    Close();
}

void CRukWin32Event::Close()
{
    if (m_hEvent && m_Borrowed <= 0)
        plat::CloseHandle(m_hEvent);
    m_hEvent = nullptr;
    m_Lock.Close();
}

bool CRukWin32Event::Wait(DWORD milliseconds)
{
    m_Lock.Lock();
    if (m_Waiters++ == 0 && !m_Manual) {
        // The first waiter of a round starts from a clean, non-signalled event.
        m_Pending = 0;
        m_Pulses = 0;
        plat::ResetEvent(m_hEvent);
    }
    m_Lock.UnLockF(__FILE__, __LINE__);

    for (;;) {
        if (plat::WaitForSingleObject(m_hEvent, milliseconds) != WAIT_OBJECT_0) {
            m_Lock.Lock();
            --m_Waiters;
            m_Lock.UnLockF(__FILE__, __LINE__);
            return false;
        }
        m_Lock.Lock();
        if (m_Pending > 0 || m_Manual)
            break;
        // Signalled, but the wake-ups were all taken by others: wait for the next signal.
        plat::ResetEvent(m_hEvent);
        m_Lock.UnLockF(__FILE__, __LINE__);
    }

    // A manual event lets waiters through with nothing pending, so the count is tested before it
    // drops.
    if (m_Pending > 0)
        --m_Pending;
    --m_Waiters;
    // Zero after SignalAll, so the event then stays set for the waiters still to come out.
    if (m_Pulses > 0 && --m_Pulses == 0)
        plat::ResetEvent(m_hEvent);
    if (m_Waiters <= 0 && !m_Manual)
        plat::ResetEvent(m_hEvent);
    m_Lock.UnLockF(__FILE__, __LINE__);
    return true;
}

void CRukWin32Event::SignalAll()
{
    m_Lock.Lock();
    // With nobody waiting this grants 0, and the next first Wait on a non-manual object clears the
    // event: the signal is not kept.
    m_Pending = m_Waiters;
    m_Pulses = 0;
    plat::SetEvent(m_hEvent);
    m_Lock.UnLockF(__FILE__, __LINE__);
}

void CRukWin32Event::Pulse(int32_t count)
{
    m_Lock.Lock();
    if (count > 0 && m_Waiters > 0) {
        int32_t granted = m_Pending + count;
        // With 3 waiters and 1 wake-up pending, Pulse(5) gives 6, cut to 3.
        if (granted > m_Waiters)
            granted = m_Waiters;
        m_Pending = granted;
        m_Pulses = granted;
        plat::SetEvent(m_hEvent);
    }
    m_Lock.UnLockF(__FILE__, __LINE__);
}

void CRukWin32Event::Reset()
{
    m_Lock.Lock();
    m_Pending = 0;
    m_Pulses = 0;
    plat::ResetEvent(m_hEvent);
    m_Lock.UnLockF(__FILE__, __LINE__);
}

int32_t CRukWin32Event::Waiters()
{
    CRukWin32LockHold hold(&m_Lock, __FILE__, __LINE__);
    return m_Waiters;
}

int32_t CRukWin32Event::Pending()
{
    CRukWin32LockHold hold(&m_Lock, __FILE__, __LINE__);
    return m_Pending;
}

int32_t CRukWin32Event::Pulses()
{
    CRukWin32LockHold hold(&m_Lock, __FILE__, __LINE__);
    return m_Pulses;
}
