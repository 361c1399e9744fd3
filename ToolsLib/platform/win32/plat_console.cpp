// Console, keyboard, dynamic loading and interrupts: the Windows and C-runtime calls.
#include "platform/plat.h"
#include "platform/plat_key_decoder.h"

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

namespace {

// The keyboard of a console is read as its input events: every key arrives with its character
// (in UTF-16) and its virtual-key code, function keys and Ctrl+F10 included, which the C
// runtime's keyboard read does not hand on everywhere (Wine's terminal console reports no key
// to _kbhit at all). The codes are those of _getch: a character as its bytes in the console's
// UTF-8, a function or cursor key as two codes. One thread at a time, like _getch.
struct ConsoleKeyboard {
    KeyDecoder m_Keys;
    // The first half of a character beyond U+FFFF, until its second half arrives.
    unsigned m_HighSurrogate = 0;
};

ConsoleKeyboard& Keyboard()
{
    static ConsoleKeyboard s_keyboard;
    return s_keyboard;
}

// Whether standard input is a console (then its input events can be read).
bool InputIsConsole(HANDLE input)
{
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
}

void AddKeyEvent(ConsoleKeyboard& keyboard, const KEY_EVENT_RECORD& key)
{
    if (!key.bKeyDown)
        return;
    unsigned character = key.uChar.UnicodeChar;
    if (character >= 0xD800 && character < 0xDC00) {
        keyboard.m_HighSurrogate = character;
        return;
    }
    if (character >= 0xDC00 && character < 0xE000) {
        if (keyboard.m_HighSurrogate == 0)
            return;
        character = 0x10000 + ((keyboard.m_HighSurrogate - 0xD800) << 10) + (character - 0xDC00);
    }
    keyboard.m_HighSurrogate = 0;
    const DWORD state = key.dwControlKeyState;
    const bool shift = (state & SHIFT_PRESSED) != 0;
    const bool control = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    for (WORD i = 0; i < (key.wRepeatCount > 0 ? key.wRepeatCount : 1); ++i)
        keyboard.m_Keys.AddKeyEvent(key.wVirtualKeyCode, character, shift, control, alt);
}

// Takes the input events that are waiting, without waiting for more.
void TakeConsoleInput(ConsoleKeyboard& keyboard, HANDLE input)
{
    // A look at the handle's state first: Wine's console on a terminal turns what the terminal
    // has sent into input events only when the console handle is waited on or read; counting
    // the events alone finds none.
    ::WaitForSingleObject(input, 0);
    DWORD waiting = 0;
    while (::GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0) {
        INPUT_RECORD records[64];
        DWORD got = 0;
        const DWORD ask = waiting < 64 ? waiting : 64;
        if (!::ReadConsoleInputW(input, records, ask, &got) || got == 0)
            return;
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType == KEY_EVENT)
                AddKeyEvent(keyboard, records[i].Event.KeyEvent);
        }
    }
}

}  // namespace

int _kbhit()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!InputIsConsole(input))
        return 0;
    ConsoleKeyboard& keyboard = Keyboard();
    if (!keyboard.m_Keys.HasKey())
        TakeConsoleInput(keyboard, input);
    return keyboard.m_Keys.HasKey() ? 1 : 0;
}

int _getch()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!InputIsConsole(input)) {
        // No console on standard input: the C runtime reads the console of its own, if any. It
        // may hand a key of the upper half of the code page over as a negative char value (é as
        // -23); the key is its byte.
        return static_cast<unsigned char>(::_getch());
    }
    ConsoleKeyboard& keyboard = Keyboard();
    while (!keyboard.m_Keys.HasKey()) {
        if (::WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0)
            return -1;
        TakeConsoleInput(keyboard, input);
    }
    return keyboard.m_Keys.NextKey();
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
