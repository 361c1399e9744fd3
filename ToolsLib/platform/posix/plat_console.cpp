// Console of the POSIX backend: remembered code pages, standard handles, no loadable modules,
// the keyboard read from the terminal in non-canonical mode, and the signals that end the program.
#include "platform/plat.h"
#include "posix_kernel_object.h"
#include "platform/plat_key_decoder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace plat {

namespace {

// The code pages the program set; a Linux terminal speaks UTF-8. Any thread.
std::atomic<UINT> g_inputCodePage{CP_UTF8};
std::atomic<UINT> g_outputCodePage{CP_UTF8};

const DWORD kErrorModuleNotFound = 126;
const DWORD kErrorProcedureNotFound = 127;

// How long the rest of an escape sequence may take to arrive before a lone Escape key is assumed.
const int kEscapeSequenceWaitMs = 30;

// The terminal settings from before the keyboard functions changed them, and the settings they
// use; valid while g_terminalChanged is true. Written once under g_keyboardLock, read by
// RestoreTerminal and the job control handlers from any thread or a signal handler.
termios g_savedTerminal;
termios g_keyTerminal;
std::atomic<bool> g_terminalChanged{false};

// Whether this process is in the terminal's foreground: only then may it set the terminal's
// mode (a background process that tries is stopped). Async-signal-safe.
bool InForeground()
{
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Gives the terminal back the keyboard's settings after the process was stopped and continued
// (the shell has its own settings in place by then). Async-signal-safe.
void ResumeTerminal()
{
    if (g_terminalChanged.load() && InForeground())
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_keyTerminal);
}

// Ctrl+Z: the terminal goes back to how the shell left it, then the process stops as SIGTSTP
// stops it; when it is continued, the keyboard's settings come back.
void OnStop(int)
{
    const int savedErrno = errno;
    if (g_terminalChanged.load() && InForeground())
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    struct sigaction ours;
    struct sigaction stop = {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, &stop, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGTSTP);
    // Continued.
    ::sigaction(SIGTSTP, &ours, nullptr);
    ResumeTerminal();
    errno = savedErrno;
}

// fg after a stop by any means (Ctrl+Z, SIGSTOP, a background read): the keyboard's settings
// come back.
void OnContinue(int)
{
    const int savedErrno = errno;
    ResumeTerminal();
    errno = savedErrno;
}

// Hands Ctrl+Z and the continue that follows it to the keyboard, so that a stopped client leaves
// the terminal to the shell in the shell's mode and takes its own back when continued. A SIGTSTP
// ignored by whoever started the program stays ignored.
void TakeJobControl()
{
    struct sigaction previous = {};
    if (::sigaction(SIGTSTP, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStop;
    ::sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = OnContinue;
    ::sigaction(SIGCONT, &action, nullptr);
}

// The keyboard state; guarded by g_keyboardLock (the keyboard is read by one thread at a time).
std::mutex g_keyboardLock;
bool g_keyboardReady = false;
bool g_stdinIsTerminal = false;
KeyDecoder g_decoder;

// Switches the terminal to non-canonical, no-echo mode on first use. Caller holds the lock.
void PrepareKeyboard()
{
    if (g_keyboardReady)
        return;
    g_keyboardReady = true;
    g_stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
    if (!g_stdinIsTerminal || ::tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
        return;
    termios raw = g_savedTerminal;
    // Keys one at a time and unechoed; Enter stays CR and Ctrl+J LF as on a PC console, and
    // Ctrl+S/Ctrl+Q are keys rather than flow control. Ctrl+C still interrupts.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        g_keyTerminal = raw;
        g_terminalChanged = true;
        std::atexit(RestoreTerminal);
        TakeJobControl();
    }
}

// Reads what the terminal has within timeoutMs (-1: until something comes) into the decoder.
// False on time-out, end of input or failure.
bool ReadTerminal(int timeoutMs)
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&input, 1, timeoutMs);
    while (ready < 0 && errno == EINTR && timeoutMs < 0);
    if (ready <= 0)
        return false;
    unsigned char bytes[64];
    ssize_t got;
    do
        got = ::read(STDIN_FILENO, bytes, sizeof bytes);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    g_decoder.Feed(bytes, static_cast<size_t>(got));
    return true;
}

// Turns the bytes read so far into key codes, waiting briefly for the rest of an escape
// sequence. Caller holds the lock.
void DecodeWaiting()
{
    while (!g_decoder.Decode()) {
        // An escape sequence is incomplete: its rest normally follows at once.
        if (!ReadTerminal(kEscapeSequenceWaitMs))
            g_decoder.FlushIncomplete();
    }
}

// The program's interrupt handler and whether it has run; any thread or signal handler.
std::atomic<void (*)()> g_interruptHandler{nullptr};
std::atomic<bool> g_interrupted{false};

// Signals whose default action ends the program and that come from outside (the user, the
// terminal, a closed pipe, a limit): each restores the console first, then ends the program as
// it would have without the handler.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// Signals of a fault in the program itself: the terminal is put back as well before the fault
// takes its course (a core dump, or a sanitizer's report).
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Whether a signal was raised by an instruction that failed, rather than sent: returning from
// the handler retries the instruction, which fails again.
bool RaisedByInstruction(int signalNumber, const siginfo_t* info)
{
    const bool fault =
        signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGILL;
    return fault && info != nullptr && info->si_code > 0;
}

// What each handled signal did before SetInterruptHandler; written before the handler is
// installed, read by the handler.
struct sigaction g_previousAction[NSIG];

// Orderly interrupts. The event the first SIGINT, SIGTERM or SIGHUP sets, null while orderly interrupts
// are off; its grace time; the signal taken (0 until one is). Any thread or signal handler.
std::atomic<HANDLE> g_orderlyEvent{nullptr};
std::atomic<DWORD> g_orderlyGraceMs{0};
std::atomic<int> g_orderlySignal{0};
// When the orderly interrupt was taken (MonotonicMilliseconds), 0 until it is. A second
// interrupt sooner than kSameRequestMs after it is the same request: GNU timeout, for one,
// signals the program and then its process group.
std::atomic<int64_t> g_orderlyAtMs{0};
const int64_t kSameRequestMs = 500;
// The pipe from the signal handler to the interrupt thread, made once by SetOrderlyInterrupt
// before it publishes an event; the handler writes the signal number into it.
int g_orderlyPipe[2] = {-1, -1};
std::once_flag g_orderlyStart;

bool IsOrderlySignal(int signalNumber)
{
    return signalNumber == SIGINT || signalNumber == SIGTERM || signalNumber == SIGHUP;
}

// Runs the program's handler once, puts the terminal back and ends the process with the
// signal's previous disposition (normally its default action), from an ordinary thread. If
// that disposition lets the process live on, the process exits with 128 plus the signal number.
[[noreturn]] void EndBySignal(int signalNumber)
{
    if (!g_interrupted.exchange(true)) {
        void (*handler)() = g_interruptHandler.load();
        if (handler)
            handler();
    }
    RestoreTerminal();
    if (signalNumber > 0 && signalNumber < NSIG) {
        ::sigaction(signalNumber, &g_previousAction[signalNumber], nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signalNumber);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signalNumber);
    }
    ::_exit(128 + signalNumber);
}

// Sleeps for the given time, also when signals interrupt the sleep.
void SleepMilliseconds(DWORD milliseconds)
{
    timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The thread that takes orderly interrupts out of signal context: it sets the program's event,
// gives the program the grace time to end by itself, and then ends it as the signal would have.
void* OrderlyInterruptThread(void*)
{
    for (;;) {
        unsigned char number;
        const ssize_t got = ::read(g_orderlyPipe[0], &number, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return nullptr;
        if (HANDLE event = g_orderlyEvent.load()) {
            SetEvent(event);
            SleepMilliseconds(g_orderlyGraceMs.load());
        }
        EndBySignal(number);
    }
}

// Milliseconds of the monotonic clock, never 0. Async-signal-safe.
int64_t MonotonicMilliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

// Hands the first SIGINT, SIGTERM or SIGHUP of a run that asked for orderly interrupts to the interrupt
// thread; true when it did, or when the signal repeats that request, so that the signal handler
// returns without ending anything. Another one later ends the program at once.
bool TakeOrderly(int signalNumber)
{
    if (!IsOrderlySignal(signalNumber) || g_orderlyEvent.load() == nullptr)
        return false;
    const int64_t now = MonotonicMilliseconds();
    int64_t first = 0;
    if (!g_orderlyAtMs.compare_exchange_strong(first, now))
        return now - first < kSameRequestMs;
    g_orderlySignal.store(signalNumber);
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    while (::write(g_orderlyPipe[1], &number, 1) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
    return true;
}

// Runs the program's handler once, puts the terminal back, gives the signal its previous
// disposition and lets it take its course: a signal that was sent (by the terminal, kill,
// raise, abort, a closed pipe) is sent again and arrives when this handler returns; a fault of
// an instruction happens again when the instruction is retried. The first interrupt of a run
// that ends in order only wakes the interrupt thread.
void OnEndingSignal(int signalNumber, siginfo_t* info, void*)
{
    if (TakeOrderly(signalNumber))
        return;
    if (!g_interrupted.exchange(true)) {
        void (*handler)() = g_interruptHandler.load();
        if (handler)
            handler();
    }
    RestoreTerminal();
    ::sigaction(signalNumber, &g_previousAction[signalNumber], nullptr);
    if (!RaisedByInstruction(signalNumber, info))
        ::raise(signalNumber);
}

// Calls visit for every handled signal: the two lists and the real-time signals, whose default
// action ends the program too.
template <class Visit>
void ForEachHandledSignal(Visit visit)
{
    for (int s : kEndingSignals)
        visit(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        visit(s);
    for (int s : kFaultSignals)
        visit(s);
}

}  // namespace

UINT GetConsoleCP()
{
    return g_inputCodePage.load();
}

UINT GetConsoleOutputCP()
{
    return g_outputCodePage.load();
}

BOOL SetConsoleCP(UINT codePage)
{
    if (codePage == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_inputCodePage = codePage;
    return TRUE;
}

BOOL SetConsoleOutputCP(UINT codePage)
{
    if (codePage == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_outputCodePage = codePage;
    return TRUE;
}

HANDLE GetStdHandle(DWORD which)
{
    int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
    HANDLE handle = posix::StandardHandle(fd);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// No module of this system provides Windows functions, so loading finds none.
HMODULE LoadLibraryW(const WCHAR* name)
{
    SetLastError(kErrorModuleNotFound);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* name)
{
    SetLastError(module ? kErrorProcedureNotFound : ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

int _kbhit()
{
    std::lock_guard<std::mutex> hold(g_keyboardLock);
    PrepareKeyboard();
    if (!g_stdinIsTerminal)
        return 0;
    while (!g_decoder.HasKey() && ReadTerminal(0))
        DecodeWaiting();
    return g_decoder.HasKey() ? 1 : 0;
}

int _getch()
{
    std::lock_guard<std::mutex> hold(g_keyboardLock);
    PrepareKeyboard();
    if (!g_stdinIsTerminal) {
        // Without a terminal the bytes of the input are handed on as they are.
        unsigned char byte;
        ssize_t got;
        do
            got = ::read(STDIN_FILENO, &byte, 1);
        while (got < 0 && errno == EINTR);
        return got == 1 ? byte : -1;
    }
    while (!g_decoder.HasKey()) {
        if (!ReadTerminal(-1))
            return -1;
        DecodeWaiting();
    }
    return g_decoder.NextKey();
}

void SetInterruptHandler(void (*handler)())
{
    g_interruptHandler = handler;
    struct sigaction action = {};
    action.sa_sigaction = OnEndingSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // While the handler runs, the other handled signals wait.
    ForEachHandledSignal([&](int s) { sigaddset(&action.sa_mask, s); });
    ForEachHandledSignal([&](int s) {
        struct sigaction previous = {};
        if (::sigaction(s, nullptr, &previous) != 0)
            return;
        // A signal ignored by whoever started the program (nohup, a shell) stays ignored, and
        // one already handled by this function keeps its first previous disposition.
        if (previous.sa_handler == SIG_IGN ||
            ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == OnEndingSignal))
            return;
        g_previousAction[s] = previous;
        ::sigaction(s, &action, nullptr);
    });
}

void RestoreTerminal()
{
    if (g_terminalChanged.exchange(false))
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

BOOL GetConsoleMode(HANDLE handle, DWORD* mode)
{
    const std::shared_ptr<posix::KernelObject> object = posix::LookupHandle(handle);
    if (!object || object->m_Kind != posix::ObjectKind::File || ::isatty(object->m_Fd) != 1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // What a console's output handle reports by default: processed output, wrapping at the end
    // of the line.
    if (mode)
        *mode = 0x1 | 0x2;
    return TRUE;
}

void SetOrderlyInterrupt(HANDLE event, DWORD graceMilliseconds)
{
    std::call_once(g_orderlyStart, [] {
        if (::pipe2(g_orderlyPipe, O_CLOEXEC) != 0)
            return;
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        // The thread never handles a signal itself: they go to the program's threads.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        const bool started = ::pthread_create(&thread, &attributes, OrderlyInterruptThread, nullptr) == 0;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        pthread_attr_destroy(&attributes);
        if (!started) {
            ::close(g_orderlyPipe[0]);
            ::close(g_orderlyPipe[1]);
            g_orderlyPipe[0] = g_orderlyPipe[1] = -1;
        }
    });
    g_orderlyGraceMs = graceMilliseconds;
    // Without the thread an interrupt cannot be taken in order: it ends the program at once.
    g_orderlyEvent = g_orderlyPipe[1] >= 0 ? event : nullptr;
}

int GetOrderlyInterrupt()
{
    return g_orderlySignal.load();
}

void EndInterrupted()
{
    EndBySignal(g_orderlySignal.load());
}

}  // namespace plat
