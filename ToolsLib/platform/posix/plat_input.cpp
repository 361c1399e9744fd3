// C runtime descriptors, POSIX backend: exact writes, and input without blocking: a regular file
// is read directly; any other descriptor is read only after poll has said that it has something
// (bytes, its end or an error), so that read returns at once, and a watcher thread of the
// reader's own waits in poll for more while the caller goes on with other work.
#include "platform/plat.h"
#include "posix_errors.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

struct InputReader {
    // The reader's own copy of the descriptor; closed with the reader.
    int m_Fd = -1;
    // Whether the descriptor is a regular file, read directly.
    bool m_Direct = false;
    // Written by CloseInputReader to end the watcher's poll; -1 for a regular file.
    int m_StopFd = -1;
    // Guards the members below; the watcher calls m_Ready while holding it.
    std::mutex m_Lock;
    // Signalled when m_Armed or m_Stopping is set.
    std::condition_variable m_Changed;
    // Set by ReadInput when it found nothing: the watcher polls until the descriptor has
    // something, then calls m_Ready and clears it.
    bool m_Armed = false;
    // Set by CloseInputReader: the watcher ends.
    bool m_Stopping = false;
    // The caller's notice and its argument; m_Ready is null once the reader is being closed.
    void (*m_Ready)(void*) = nullptr;
    void* m_pContext = nullptr;
    // The watcher thread, for a descriptor that is not a regular file.
    pthread_t m_Watcher;
    bool m_WatcherStarted = false;
};

namespace {

// Waits until the descriptor or the stop descriptor has something; false when the reader stops.
bool WaitReadable(InputReader* reader)
{
    pollfd fds[2] = {{reader->m_Fd, POLLIN, 0}, {reader->m_StopFd, POLLIN, 0}};
    int ready;
    do
        ready = ::poll(fds, 2, -1);
    while (ready < 0 && errno == EINTR);
    return fds[1].revents == 0;
}

// The watcher: sleeps until ReadInput arms it, then waits in poll until the descriptor has
// something and tells the caller.
void* Watch(void* argument)
{
    InputReader* reader = static_cast<InputReader*>(argument);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(reader->m_Lock);
            reader->m_Changed.wait(hold, [reader] { return reader->m_Armed || reader->m_Stopping; });
            if (reader->m_Stopping)
                return nullptr;
        }
        const bool readable = WaitReadable(reader);
        std::lock_guard<std::mutex> hold(reader->m_Lock);
        if (!readable || reader->m_Stopping)
            return nullptr;
        reader->m_Armed = false;
        if (reader->m_Ready != nullptr)
            reader->m_Ready(reader->m_pContext);
    }
}

// Starts the watcher with every signal blocked: signals are for the program's own threads.
bool StartWatcher(InputReader* reader)
{
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const bool started = ::pthread_create(&reader->m_Watcher, nullptr, Watch, reader) == 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    reader->m_WatcherStarted = started;
    return started;
}

// Whether a stream descriptor has something now (bytes, its end or an error).
bool HasSomething(int fd)
{
    pollfd probe = {fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&probe, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// One read; the count, 0 at the end, -2 with the system's code on failure.
int ReadOnce(int fd, void* buffer, int size)
{
    ssize_t got;
    do
        got = ::read(fd, buffer, static_cast<size_t>(size));
    while (got < 0 && errno == EINTR);
    if (got >= 0)
        return static_cast<int>(got);
    SetLastError(posix::WinErrorFromErrno(errno));
    return -2;
}

}  // namespace

int _fileno(FILE* stream)
{
    return ::fileno(stream);
}

int _setmode(int fd, int mode)
{
    if (fd < 0 || (mode != _O_TEXT && mode != _O_BINARY)) {
        errno = EINVAL;
        return -1;
    }
    return _O_BINARY;
}

DWORD WriteDescriptor(int fd, const void* data, DWORD count)
{
    const char* bytes = static_cast<const char*>(data);
    DWORD written = 0;
    while (written < count) {
        const ssize_t put = ::write(fd, bytes + written, count - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            SetLastError(put < 0 ? posix::WinErrorFromErrno(errno) : ERROR_DISK_FULL);
            break;
        }
        written += static_cast<DWORD>(put);
    }
    return written;
}

EInputKind GetInputKind(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return eInputNone;
    if (S_ISDIR(info.st_mode))
        return eInputDirectory;
    if (S_ISREG(info.st_mode))
        return eInputFile;
    return ::isatty(fd) == 1 ? eInputConsole : eInputStream;
}

int64_t GetInputFileSize(int fd)
{
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return int64_t(info.st_size);
}

InputReader* OpenInputReader(int fd, void (*ready)(void* context), void* context)
{
    const EInputKind kind = GetInputKind(fd);
    if (kind == eInputNone || kind == eInputDirectory) {
        SetLastError(kind == eInputNone ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    InputReader* reader = new InputReader;
    reader->m_Ready = ready;
    reader->m_pContext = context;
    reader->m_Direct = kind == eInputFile;
    reader->m_Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (!reader->m_Direct && reader->m_Fd >= 0)
        reader->m_StopFd = ::eventfd(0, EFD_CLOEXEC);
    if (reader->m_Fd < 0 || (!reader->m_Direct && (reader->m_StopFd < 0 || !StartWatcher(reader)))) {
        SetLastError(posix::WinErrorFromErrno(errno));
        CloseInputReader(reader);
        return nullptr;
    }
    return reader;
}

int ReadInput(InputReader* reader, void* buffer, int size)
{
    if (size <= 0)
        return -1;
    if (reader->m_Direct || HasSomething(reader->m_Fd))
        return ReadOnce(reader->m_Fd, buffer, size);
    // Nothing now: the watcher tells when there is. Data that came since the look above is
    // seen by its first poll.
    {
        std::lock_guard<std::mutex> hold(reader->m_Lock);
        reader->m_Armed = true;
    }
    reader->m_Changed.notify_one();
    return -1;
}

void CloseInputReader(InputReader* reader)
{
    if (reader == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(reader->m_Lock);
        reader->m_Ready = nullptr;
        reader->m_Stopping = true;
    }
    reader->m_Changed.notify_one();
    if (reader->m_StopFd >= 0) {
        const uint64_t one = 1;
        while (::write(reader->m_StopFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    if (reader->m_WatcherStarted)
        ::pthread_join(reader->m_Watcher, nullptr);
    if (reader->m_StopFd >= 0)
        ::close(reader->m_StopFd);
    if (reader->m_Fd >= 0)
        ::close(reader->m_Fd);
    delete reader;
}

}  // namespace plat
