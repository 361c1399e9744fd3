// Small helpers for the thread tests: a thread that runs a function, and bounded polling.
#pragma once

#include "platform/plat.h"
#include "threads/CRukThread.h"

#include <functional>
#include <utility>

// A CRukThread whose Run calls a function given by the test.
class FnThread : public CRukThread {
public:
    explicit FnThread(std::function<int32_t(FnThread&)> body) : m_Body(std::move(body)) {}
    // The body must not outlive its captures: wait for the thread before members go.
    ~FnThread() override { StopAndWait(); }
    int32_t Run() override { return m_Body(*this); }

private:
    std::function<int32_t(FnThread&)> m_Body;
};

// Polls `done` every millisecond for at most `limitMs`; true when it became true.
inline bool WaitUntil(const std::function<bool()>& done, DWORD limitMs = 10000)
{
    DWORD start = plat::GetTickCount();
    while (!done()) {
        if (plat::GetTickCount() - start > limitMs)
            return false;
        plat::Sleep(1);
    }
    return true;
}

// The exit code of an ended thread.
inline DWORD ExitCodeOf(const CRukThread& thread)
{
    DWORD code = 0x12345678;
    plat::GetExitCodeThread(thread.ThreadHandle(), &code);
    return code;
}

// A gate that holds threads until the test opens it, so that they start their work together.
class StartGate {
public:
    StartGate() : m_hEvent(plat::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StartGate() { plat::CloseHandle(m_hEvent); }
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    // Blocks until Open (at most 10 s); true when it was opened.
    bool Pass() { return plat::WaitForSingleObject(m_hEvent, 10000) == WAIT_OBJECT_0; }
    void Open() { plat::SetEvent(m_hEvent); }

private:
    HANDLE m_hEvent;
};
