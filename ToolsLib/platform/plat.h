// The platform layer: every call the library and the tools make into the operating system.
// The functions carry the names and the semantics of the Win32, Winsock, console and C-runtime
// calls they stand for. The Windows backend forwards to the real calls; the POSIX backend
// reproduces the behaviour the library depends on. The POSIX backend is a Linux backend: besides
// POSIX calls it uses eventfd, ppoll, POLLRDHUP and accept4, which other systems lack. All
// functions may be called from any thread unless noted.
#pragma once

#include "plat_types.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace plat {

// ---- Kernel objects -------------------------------------------------------------------------
// Only unnamed objects are supported; security attributes are ignored.
HANDLE CreateMutexW(void* security, BOOL initialOwner, const WCHAR* name);
BOOL ReleaseMutex(HANDLE mutex);
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);
// WAIT_OBJECT_0, WAIT_ABANDONED_0 (a mutex whose owner ended), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Wait for any one of up to MAXIMUM_WAIT_OBJECTS handles (waitAll must be FALSE): the lowest
// signalled index (plus WAIT_ABANDONED_0 for an abandoned mutex), WAIT_TIMEOUT or WAIT_FAILED.
// The same handle may appear more than once.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- Threads ---------------------------------------------------------------------------------
typedef unsigned(PLAT_STDCALL* ThreadStartRoutine)(void* argument);
// Starts a thread the C runtime's way; the result is a handle that is signalled when the thread
// ends (0 on failure). Only initFlag 0 (run at once) is supported.
uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                         unsigned initFlag, unsigned* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();
void Sleep(DWORD milliseconds);
// Names the calling thread for debuggers and system tools (at most 15 characters on Linux).
void SetThreadName(const char* name);

// Per-thread last error of the system calls (Windows codes).
DWORD GetLastError();
void SetLastError(DWORD code);

// ---- Clock -----------------------------------------------------------------------------------
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// The processor time-stamp counter.
uint64_t ReadTimeStampCounter();
// System time as 100-nanosecond intervals since 1601-01-01 UTC.
void GetSystemTimeAsFileTime(FILETIME* time);
DWORD GetTickCount();
// Processor time (user and system) the calling thread has used so far, in microseconds. Not a
// Win32 call: GetThreadTimes on Windows, the thread's CPU-time clock on Linux.
uint64_t GetThreadCpuTimeMicroseconds();

// ---- Console ---------------------------------------------------------------------------------
UINT GetConsoleCP();
UINT GetConsoleOutputCP();
BOOL SetConsoleCP(UINT codePage);
BOOL SetConsoleOutputCP(UINT codePage);
HANDLE GetStdHandle(DWORD which);
// Dynamic loading. On Linux no module provides the console font functions, so lookups find none.
HMODULE LoadLibraryW(const WCHAR* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// Keyboard without echo: whether a key is waiting, and the next code. Function keys arrive as
// two codes: 0 or 0xE0, then the scan code. Every code is a byte, 0 to 255. On Linux the terminal is switched to
// non-canonical, no-echo mode on first use and restored at exit; without a terminal nothing is ever waiting.
int _kbhit();
int _getch();
BOOL CharToOemA(const char* source, char* destination);
int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* multi, int multiSize,
                        const char* defaultChar, BOOL* usedDefault);
// Runs handler once when the user interrupts the program (Ctrl+C, Ctrl+Break, closing the console;
// on Linux every signal that ends the program: SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE and the
// others whose default ends it, faults included); afterwards the program ends as it would have
// ended without the handler. A signal ignored when this is called stays ignored. The handler
// must only restore state (async-signal-safe on Linux).
void SetInterruptHandler(void (*handler)());
// Puts the terminal back as it was before the keyboard functions changed it (no-op otherwise).
// Async-signal-safe.
void RestoreTerminal();
// Whether handle is a console (Linux: a terminal): TRUE with its mode, FALSE otherwise (a file,
// a pipe, no handle). On Linux the mode reported for a terminal is processed output with
// wrapping at the end of the line.
BOOL GetConsoleMode(HANDLE handle, DWORD* mode);

// Orderly interrupts. While an event is given, the first interrupt with which a user asks a
// run to end (Ctrl+C; SIGTERM and SIGHUP on Linux; on Windows every console control event:
// Ctrl+Break, closing the console, logoff, shutdown, which the system gives 5 s; keep the grace
// time below that) does not end the program: it
// sets the event, from a thread of the platform's own (never inside a signal handler), and the
// program is expected to end in order and call EndInterrupted. If the program has not ended
// within graceMilliseconds, or a second interrupt comes later than half a second after the
// first (one that comes sooner is the same request), it ends as it would have without this
// call (the handler of SetInterruptHandler runs first). A null event turns orderly interrupts
// off again; an interrupt already taken stays taken.
void SetOrderlyInterrupt(HANDLE event, DWORD graceMilliseconds);
// The interrupt taken in order (the signal number on Linux; the console control type plus 1 on
// Windows), or 0 when none was taken.
int GetOrderlyInterrupt();
// Ends the process as the interrupt taken in order would have ended it without
// SetOrderlyInterrupt, the terminal put back first: Linux gives the signal its default action
// (the parent sees the program killed by it), Windows ends with STATUS_CONTROL_C_EXIT. The
// program restores its console state before calling this. Does not return.
[[noreturn]] void EndInterrupted();

// ---- Command line ----------------------------------------------------------------------------
// The program's arguments as UTF-8 texts, its name first; count receives how many. Not a Win32
// call. Windows: the process's UTF-16 command line (GetCommandLineW) split by the C runtime's
// rules (SplitCommandLine), so that names outside the ANSI code page arrive whole; argc and argv
// are not used. Linux: argv as given, whose bytes are the names. The texts stay valid until the
// process ends.
char** GetArgumentsUtf8(int argc, char** argv, int* count);

// ---- System texts ----------------------------------------------------------------------------
// Supports FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
// FORMAT_MESSAGE_ALLOCATE_BUFFER: buffer is then a WCHAR** that receives a buffer to be given
// back with LocalFree. Winsock and system codes; on Linux the C library's text for the
// corresponding errno, and no text (result 0) for a code without one.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, WCHAR* buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);

// ---- Files -----------------------------------------------------------------------------------
// Share modes are accepted and have no effect on Linux.
HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileAttributesW(const WCHAR* path);
BOOL CreateDirectoryW(const WCHAR* path, void* security);
// Renames a file; with MOVEFILE_REPLACE_EXISTING a file of the new name is replaced (Linux: in
// one step, so that a reader sees the old file or the new one, never none). Other flags are not
// supported.
BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags);
BOOL DeleteFileW(const WCHAR* path);
// What an open file is: FILE_TYPE_DISK (a file on a disk), FILE_TYPE_CHAR (a device or a
// console; Linux: a character or block device, or a terminal), FILE_TYPE_PIPE (a pipe, a FIFO
// or a socket), FILE_TYPE_UNKNOWN otherwise or on failure (GetLastError then tells which).
DWORD GetFileType(HANDLE file);
// The path of the file that file has open, every link on the way resolved: its length without
// the terminating zero, or, when size is too small, the size needed with it; 0 on failure. Only
// flags 0 (a normalized path with its drive letter; Linux: the path the system keeps for the
// descriptor).
DWORD GetFinalPathNameByHandleW(HANDLE file, WCHAR* path, DWORD size, DWORD flags);
// Not a Win32 call: fills buffer with size random bytes from the system's generator for keys
// (Windows: rand_s of the C runtime, which asks RtlGenRandom; Linux: getrandom). FALSE with
// GetLastError on failure.
BOOL GenRandom(void* buffer, DWORD size);
// Opens a C runtime stream by its UTF-16 name; mode as for fopen (L"rb", L"wb"). Linux opens the
// name's UTF-8 form.
FILE* _wfopen(const WCHAR* name, const WCHAR* mode);
// The C runtime's descriptor of a stream.
int _fileno(FILE* stream);
// Sets the translation mode of a C runtime descriptor: _O_TEXT (Windows ends each line written
// with CR LF) or _O_BINARY (bytes pass unchanged); returns the previous mode, or -1. Linux has
// no text mode: every descriptor is binary and stays so.
int _setmode(int fd, int mode);
// Not a C runtime call: writes count bytes to descriptor fd, going on after a partial write,
// and returns how many were written; fewer than count when writing failed, with the system's
// code for GetLastError. (The C runtime's own writes need not report the bytes of a partial
// write that a full disk ends.)
DWORD WriteDescriptor(int fd, const void* data, DWORD count);

// ---- Input without blocking ------------------------------------------------------------------
// Not Win32 calls. An input (a file, or standard input that is not a console) is read without
// ever blocking the calling thread: a regular file directly (its reads end at once), anything
// else (a pipe, a FIFO, a socket, a character device) only as far as it has bytes now, while a
// thread of the platform's own waits for more (Linux: it watches the descriptor, and the caller
// reads what is there; Windows: it reads ahead into a buffer, since a pipe cannot be waited on).

// What a C runtime descriptor reads from: nothing usable (closed, or no standard input at all),
// a directory, a regular file, a console (Linux: a terminal), or a stream of any other kind.
// Windows: GetFileType and GetConsoleMode of its handle; Linux: fstat and isatty.
enum EInputKind { eInputNone, eInputDirectory, eInputFile, eInputConsole, eInputStream };
EInputKind GetInputKind(int fd);
// The size in bytes of the regular file (eInputFile) that descriptor fd reads; -1 for any other
// input, whose size is not known ahead (it is never opened or read to learn one).
int64_t GetInputFileSize(int fd);

// One input being read; opaque.
struct InputReader;
// Starts reading descriptor fd, of which the reader takes a copy, so that the caller may close
// its own whenever it likes. ready(context) runs on the platform's thread once bytes, the end or
// a failure have come after ReadInput returned -1 (now and then also when nothing has: the
// caller then simply finds nothing again); never after CloseInputReader has returned. Null with
// GetLastError when fd cannot be read.
InputReader* OpenInputReader(int fd, void (*ready)(void* context), void* context);
// Takes up to size bytes that are there now: their count; 0 at the end of the input; -1 when
// nothing is there yet (ready follows); -2 when reading failed, with the system's code for
// GetLastError (what came before the failure is taken first).
int ReadInput(InputReader* reader, void* buffer, int size);
// Stops the reader and frees it. A Windows read-ahead thread blocked in a pipe that never
// delivers again stays blocked until the process ends, but touches nothing of the caller's.
void CloseInputReader(InputReader* reader);

// ---- Winsock ---------------------------------------------------------------------------------
int WSAStartup(WORD version, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);
SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* address, int length);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* address, int* length);
int connect(SOCKET s, const sockaddr* address, int length);
int send(SOCKET s, const char* data, int length, int flags);
int recv(SOCKET s, char* buffer, int length, int flags);
int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
// Sends `count` datagrams, in order, each to the same address: codes[i] is 0 for a datagram
// sent and the Winsock code of its failure otherwise (the thread's last error is then the last
// such code). Returns how many were sent. Not a Winsock call: sendto for each on Windows; the
// Linux backend hands the kernel the whole batch at once (sendmmsg), and a failed datagram costs
// one call of its own.
int SendToEach(SOCKET s, const WSABUF* datagrams, int count, const sockaddr* to, int toLength, int* codes);
// One datagram of RecvFromEach: the caller gives its room (buf, len) and the room for its
// source (from, fromLength: may be null and 0); the call fills in the rest.
struct DatagramSlot {
    char* buf;
    int len;
    sockaddr* from;
    // In: bytes of room at from; out: the source's length.
    int fromLength;
    // Out: the bytes received (of a datagram too long: len, its start).
    int length;
    // Out: 0 for a datagram received whole; WSAEMSGSIZE for one longer than len (its start is
    // in buf, the rest is gone); any other Winsock code for a failure, which holds no datagram
    // and ends the batch.
    int code;
};
// Takes up to `count` datagrams that are already waiting, in order, into slots[0..count-1]
// without waiting for more. Returns how many slots it filled (at least 1); SOCKET_ERROR when
// it filled none, with the Winsock error (WSAEWOULDBLOCK: nothing waits). A failure after some
// datagrams ends the batch: it is either reported in the last filled slot or by the next call.
// Not a Winsock call: Linux takes the whole batch in one call (recvmmsg), Windows calls
// recvfrom until nothing waits, which needs a non-blocking socket (an event selection makes
// it one).
int RecvFromEach(SOCKET s, DatagramSlot* slots, int count);
// Not a Winsock call: asks a datagram socket of family (AF_INET or AF_INET6) to report the TTL
// (IPv4) or hop limit (IPv6) of each datagram it receives, for RecvFromWithTtl: IP_RECVTTL or
// IPV6_HOPLIMIT, and on an IPv6 socket also IP_RECVTTL where the system delivers IPv4
// datagrams to it. Returns 0 when the system will report it, SOCKET_ERROR otherwise.
int EnableReceiveTtl(SOCKET s, int family);
// Not a Winsock call: recvfrom that also gives the datagram's TTL or hop limit in *ttl, or -1
// when the system did not report one (Windows: WSARecvMsg with its control data; Linux:
// recvmsg). Fails as recvfrom does, WSAEMSGSIZE for a datagram longer than length (consumed).
int RecvFromWithTtl(SOCKET s, char* buffer, int length, sockaddr* from, int* fromLength, int* ttl);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int option, const char* value, int length);
int getsockopt(SOCKET s, int level, int option, char* value, int* length);
int getsockname(SOCKET s, sockaddr* address, int* length);
// Not a Winsock call: lets a stream socket that is about to listen bind its port while
// connections of an earlier listener on it wait out their time (Linux: SO_REUSEADDR, which for
// TCP allows exactly that; Windows binds such a port anyway, and its SO_REUSEADDR would let
// another program take a port in use, so nothing is set there).
void AllowListenerRebind(SOCKET s);
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* result);
// Socket events: a manual-reset event, the selection of network events that record into it,
// and the record itself (copied, cleared and the event reset in one step).
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents);
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* record);

}  // namespace plat
