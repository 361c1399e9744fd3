// Console, keyboard, dynamic loading and interrupts: the Windows and C-runtime calls.
#include "platform/plat.h"

#include <atomic>
#include <conio.h>

namespace plat {

UINT GetConsoleCP()
{
    return ::GetConsoleCP();
}

UINT GetConsoleOutputCP()
{
    return ::GetConsoleOutputCP();
}

BOOL SetConsoleCP(UINT codePage)
{
    return ::SetConsoleCP(codePage);
}

BOOL SetConsoleOutputCP(UINT codePage)
{
    return ::SetConsoleOutputCP(codePage);
}

HANDLE GetStdHandle(DWORD which)
{
    return ::GetStdHandle(which);
}

HMODULE LoadLibraryW(const WCHAR* name)
{
    return ::LoadLibraryW(name);
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    return ::GetProcAddress(module, name);
}

BOOL FreeLibrary(HMODULE module)
{
    return ::FreeLibrary(module);
}

int _kbhit()
{
    return ::_kbhit();
}

int _getch()
{
    // The C runtime may hand a key of the upper half of the code page over as a negative char
    // value (é as -23); the key is its byte.
    return static_cast<unsigned char>(::_getch());
}

namespace {

// The program's interrupt handler and whether it has run; any thread, also the console's
// control thread.
std::atomic<void (*)()> g_interruptHandler{nullptr};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_controlHandlerInstalled{false};

// Orderly interrupts: the event the first console control event sets (null while they are off),
// its grace time, and the control type taken plus 1 (0 until one is). Any thread.
std::atomic<HANDLE> g_orderlyEvent{nullptr};
std::atomic<DWORD> g_orderlyGraceMs{0};
std::atomic<int> g_orderlyType{0};
// When the orderly interrupt was taken (GetTickCount64, plus 1), 0 until it is. A second Ctrl+C
// sooner than kSameRequestMs after it is the same request, not the user insisting.
std::atomic<ULONGLONG> g_orderlyAtMs{0};
const ULONGLONG kSameRequestMs = 500;

// How a process ends when the user presses Ctrl+C and nothing handles it.
const UINT kControlCExit = 0xC000013Au;

// Runs on a thread the system starts for each console control event. Every event ends the run
// the same way: Ctrl+C and Ctrl+Break, and also closing the console window, logoff and shutdown,
// after which the system ends the process once the handler returns or its time (5 s) is over.
// The first event of a run that ends in order sets the run's event and gives the run the grace
// time to end the process itself (with its summaries and document), staying in the handler
// meanwhile; another one within kSameRequestMs is taken as the same request. Otherwise, and
// when the grace time is over, the handler runs once and the default handling ends the process.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    HANDLE event = g_orderlyEvent.load();
    if (event != nullptr) {
        const ULONGLONG now = ::GetTickCount64() + 1;
        ULONGLONG first = 0;
        if (g_orderlyAtMs.compare_exchange_strong(first, now)) {
            g_orderlyType.store(static_cast<int>(type) + 1);
            ::SetEvent(event);
            ::Sleep(g_orderlyGraceMs.load());
        } else if (now - first < kSameRequestMs) {
            return TRUE;  // the same request again: handled
        }
    }
    void (*handler)() = g_interruptHandler.load();
    if (handler && !g_interrupted.exchange(true))
        handler();
    return FALSE;
}

void InstallControlHandler()
{
    if (!g_controlHandlerInstalled.exchange(true))
        ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace

void SetInterruptHandler(void (*handler)())
{
    g_interruptHandler = handler;
    if (handler)
        InstallControlHandler();
}

void RestoreTerminal() {}

BOOL GetConsoleMode(HANDLE handle, DWORD* mode)
{
    DWORD value = 0;
    const BOOL ok = ::GetConsoleMode(handle, &value);
    if (ok && mode)
        *mode = value;
    return ok;
}

void SetOrderlyInterrupt(HANDLE event, DWORD graceMilliseconds)
{
    g_orderlyGraceMs = graceMilliseconds;
    g_orderlyEvent = event;
    if (event)
        InstallControlHandler();
}

int GetOrderlyInterrupt()
{
    return g_orderlyType.load();
}

void EndInterrupted()
{
    ::ExitProcess(kControlCExit);
}

}  // namespace plat
