// Console, keyboard, dynamic loading and interrupts: the Windows and C-runtime calls.
#include "platform/plat.h"

#include <atomic>
#include <conio.h>

namespace plat {

UINT GetConsoleCP() {
    return ::GetConsoleCP();
}

UINT GetConsoleOutputCP() {
    return ::GetConsoleOutputCP();
}

BOOL SetConsoleCP(UINT codePage) {
    return ::SetConsoleCP(codePage);
}

BOOL SetConsoleOutputCP(UINT codePage) {
    return ::SetConsoleOutputCP(codePage);
}

HANDLE GetStdHandle(DWORD which) {
    return ::GetStdHandle(which);
}

HMODULE LoadLibraryW(const WCHAR* name) {
    return ::LoadLibraryW(name);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    return ::GetProcAddress(module, name);
}

BOOL FreeLibrary(HMODULE module) {
    return ::FreeLibrary(module);
}

int _kbhit() {
    return ::_kbhit();
}

int _getch() {
    return ::_getch();
}

namespace {

// The program's interrupt handler and whether it has run; any thread, also the console's
// control thread.
std::atomic<void (*)()> g_interruptHandler{nullptr};
std::atomic<bool> g_interrupted{false};

// Runs the handler once and lets the default handling end the process.
BOOL WINAPI OnConsoleControl(DWORD type) {
    void (*handler)() = g_interruptHandler.load();
    if (handler && !g_interrupted.exchange(true))
        handler();
    return FALSE;
}

}  // namespace

void SetInterruptHandler(void (*handler)()) {
    bool first = g_interruptHandler.exchange(handler) == nullptr;
    if (first && handler)
        ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RestoreTerminal() {
}

}  // namespace plat
