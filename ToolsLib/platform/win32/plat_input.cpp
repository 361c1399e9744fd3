// C runtime descriptors, Windows backend: exact writes, and input without blocking: a disk file
// is read directly; anything else (a pipe above all, which cannot be waited on) is read ahead by
// a thread of the reader's own into a buffer that the caller empties.
#include "platform/plat.h"

#include <io.h>
#include <process.h>

#include <cstring>
#include <memory>

namespace plat {

namespace {

// Bytes the read-ahead thread reads at most per call.
const DWORD kReadAhead = 256 * 1024;

}  // namespace

struct InputReader {
    // The reader's own duplicate of the descriptor's handle; closed with the reader.
    HANDLE m_File = INVALID_HANDLE_VALUE;
    // Whether the handle is a disk file, read directly.
    bool m_Direct = false;
    // The holders: the caller until it closes the reader, and the read-ahead thread until it
    // ends. Interlocked.
    LONG m_References = 1;
    // Guards the members below; the thread calls m_Ready while holding it.
    CRITICAL_SECTION m_Lock;
    // Signalled when the caller has emptied the buffer or closes the reader.
    CONDITION_VARIABLE m_Changed;
    // The bytes read ahead: m_Taken of m_Filled are gone to the caller.
    std::unique_ptr<char[]> m_pBuffer;
    DWORD m_Filled = 0;
    DWORD m_Taken = 0;
    // The input has ended, or failed with m_Error.
    bool m_Ended = false;
    DWORD m_Error = 0;
    // ReadInput found nothing: the next bytes, end or failure call m_Ready.
    bool m_Waiting = false;
    // The caller has closed the reader: the thread ends at its next look.
    bool m_Stopping = false;
    // The caller's notice and its argument; null once the reader is being closed.
    void (*m_Ready)(void*) = nullptr;
    void* m_pContext = nullptr;
};

namespace {

void Release(InputReader* reader)
{
    if (::InterlockedDecrement(&reader->m_References) != 0)
        return;
    if (reader->m_File != INVALID_HANDLE_VALUE)
        ::CloseHandle(reader->m_File);
    ::DeleteCriticalSection(&reader->m_Lock);
    delete reader;
}

// Waits until the buffer is empty and the caller still reads; false when the caller stopped.
bool WaitForRoom(InputReader* reader)
{
    ::EnterCriticalSection(&reader->m_Lock);
    while (!reader->m_Stopping && reader->m_Taken < reader->m_Filled)
        ::SleepConditionVariableCS(&reader->m_Changed, &reader->m_Lock, INFINITE);
    const bool go = !reader->m_Stopping;
    ::LeaveCriticalSection(&reader->m_Lock);
    return go;
}

// Stores what one read gave and tells a waiting caller; false once the input is over.
bool Store(InputReader* reader, BOOL ok, DWORD got, DWORD error)
{
    ::EnterCriticalSection(&reader->m_Lock);
    if (ok && got > 0) {
        reader->m_Filled = got;
        reader->m_Taken = 0;
    } else if (ok || error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        // A pipe whose writer has gone reports its end as a broken pipe.
        reader->m_Ended = true;
    } else {
        reader->m_Error = error;
    }
    if (reader->m_Waiting && reader->m_Ready != nullptr) {
        reader->m_Waiting = false;
        reader->m_Ready(reader->m_pContext);
    }
    const bool more = !reader->m_Ended && reader->m_Error == 0;
    ::LeaveCriticalSection(&reader->m_Lock);
    return more;
}

unsigned __stdcall ReadAhead(void* argument)
{
    InputReader* reader = static_cast<InputReader*>(argument);
    while (WaitForRoom(reader)) {
        DWORD got = 0;
        const BOOL ok = ::ReadFile(reader->m_File, reader->m_pBuffer.get(), kReadAhead, &got, nullptr);
        if (!Store(reader, ok, got, ok ? 0 : ::GetLastError()))
            break;
    }
    Release(reader);
    return 0;
}

// One direct read of a disk file; the count, 0 at the end, -2 with the system's code.
int ReadDirect(InputReader* reader, void* buffer, int size)
{
    DWORD got = 0;
    if (::ReadFile(reader->m_File, buffer, static_cast<DWORD>(size), &got, nullptr))
        return static_cast<int>(got);
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF)
        return 0;
    ::SetLastError(error);
    return -2;
}

}  // namespace

int _fileno(FILE* stream)
{
    return ::_fileno(stream);
}

int _setmode(int fd, int mode)
{
    return ::_setmode(fd, mode);
}

DWORD WriteDescriptor(int fd, const void* data, DWORD count)
{
    const intptr_t osHandle = fd < 0 ? -1 : ::_get_osfhandle(fd);
    if (osHandle == -1 || osHandle == -2) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    DWORD written = 0;
    while (written < count) {
        DWORD put = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(osHandle), bytes + written, count - written, &put, nullptr))
            break;
        if (put == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            break;
        }
        written += put;
    }
    return written;
}

EInputKind GetInputKind(int fd)
{
    const intptr_t osHandle = fd < 0 ? -1 : ::_get_osfhandle(fd);
    if (osHandle == -1 || osHandle == -2 || osHandle == 0)
        return eInputNone;
    const HANDLE handle = reinterpret_cast<HANDLE>(osHandle);
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return eInputFile;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return ::GetConsoleMode(handle, &mode) ? eInputConsole : eInputStream;
    }
    case FILE_TYPE_PIPE:
        return eInputStream;
    default:
        return eInputNone;
    }
}

int64_t GetInputFileSize(int fd)
{
    if (GetInputKind(fd) != eInputFile)
        return -1;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &size))
        return -1;
    return int64_t(size.QuadPart);
}

InputReader* OpenInputReader(int fd, void (*ready)(void* context), void* context)
{
    const EInputKind kind = GetInputKind(fd);
    if (kind == eInputNone || kind == eInputDirectory) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE own = INVALID_HANDLE_VALUE;
    const HANDLE process = ::GetCurrentProcess();
    if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), process, &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return nullptr;
    InputReader* reader = new InputReader;
    ::InitializeCriticalSection(&reader->m_Lock);
    ::InitializeConditionVariable(&reader->m_Changed);
    reader->m_File = own;
    reader->m_Ready = ready;
    reader->m_pContext = context;
    reader->m_Direct = kind == eInputFile;
    if (reader->m_Direct)
        return reader;
    reader->m_pBuffer.reset(new char[kReadAhead]);
    reader->m_References = 2;
    const uintptr_t thread = ::_beginthreadex(nullptr, 0, ReadAhead, reader, 0, nullptr);
    if (thread == 0) {
        const DWORD error = ::GetLastError();
        reader->m_References = 1;
        Release(reader);
        ::SetLastError(error);
        return nullptr;
    }
    // The thread holds its own reference and ends by itself; nobody waits for it.
    ::CloseHandle(reinterpret_cast<HANDLE>(thread));
    return reader;
}

int ReadInput(InputReader* reader, void* buffer, int size)
{
    if (size <= 0)
        return -1;
    if (reader->m_Direct)
        return ReadDirect(reader, buffer, size);
    int result;
    ::EnterCriticalSection(&reader->m_Lock);
    if (reader->m_Taken < reader->m_Filled) {
        const DWORD left = reader->m_Filled - reader->m_Taken;
        const DWORD count = left < static_cast<DWORD>(size) ? left : static_cast<DWORD>(size);
        memcpy(buffer, reader->m_pBuffer.get() + reader->m_Taken, count);
        reader->m_Taken += count;
        if (reader->m_Taken == reader->m_Filled)
            ::WakeConditionVariable(&reader->m_Changed);
        result = static_cast<int>(count);
    } else if (reader->m_Error != 0) {
        result = -2;
    } else if (reader->m_Ended) {
        result = 0;
    } else {
        reader->m_Waiting = true;
        result = -1;
    }
    const DWORD error = reader->m_Error;
    ::LeaveCriticalSection(&reader->m_Lock);
    if (result == -2)
        ::SetLastError(error);
    return result;
}

void CloseInputReader(InputReader* reader)
{
    if (reader == nullptr)
        return;
    if (!reader->m_Direct) {
        ::EnterCriticalSection(&reader->m_Lock);
        reader->m_Ready = nullptr;
        reader->m_Stopping = true;
        ::WakeConditionVariable(&reader->m_Changed);
        ::LeaveCriticalSection(&reader->m_Lock);
    }
    Release(reader);
}

}  // namespace plat
