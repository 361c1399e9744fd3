// Kernel objects, waits, threads and the last error: the Windows calls themselves.
#include "platform/plat.h"

#include <process.h>

namespace plat {

HANDLE CreateMutexW(void* security, BOOL initialOwner, const WCHAR* name)
{
    return ::CreateMutexW(static_cast<SECURITY_ATTRIBUTES*>(security), initialOwner, name);
}

BOOL ReleaseMutex(HANDLE mutex)
{
    return ::ReleaseMutex(mutex);
}

HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, const WCHAR* name)
{
    return ::CreateEventW(static_cast<SECURITY_ATTRIBUTES*>(security), manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event)
{
    return ::SetEvent(event);
}

BOOL ResetEvent(HANDLE event)
{
    return ::ResetEvent(event);
}

BOOL CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return ::WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                         unsigned initFlag, unsigned* threadId)
{
    return ::_beginthreadex(security, stackSize, start, argument, initFlag, threadId);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    return ::GetExitCodeThread(thread, exitCode);
}

DWORD GetCurrentThreadId()
{
    return ::GetCurrentThreadId();
}

void Sleep(DWORD milliseconds)
{
    ::Sleep(milliseconds);
}

namespace {

typedef HRESULT(WINAPI* SetThreadDescriptionProc)(HANDLE thread, PCWSTR description);

// The record that names a thread for a debugger through exception 0x406D1388.
#pragma pack(push, 8)
struct ThreadNameInfo {
    DWORD type;
    LPCSTR name;
    DWORD threadId;
    DWORD flags;
};
#pragma pack(pop)

const DWORD kThreadNameException = 0x406D1388;

// Swallows the naming exception once the debugger has seen it.
LONG CALLBACK SwallowThreadNameException(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode == kThreadNameException)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void SetThreadName(const char* name)
{
    if (!name)
        return;
    // Windows 10 and later keep the name with the thread, where every tool can see it.
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto setDescription = kernel ? reinterpret_cast<SetThreadDescriptionProc>(
                                       reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
                                 : nullptr;
    if (setDescription) {
        WCHAR wide[256];
        if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 256) > 0)
            setDescription(::GetCurrentThread(), wide);
    }
    // An attached debugger learns the name from the naming exception; without a debugger nobody
    // would catch it, so it is raised only when one is present.
    if (::IsDebuggerPresent()) {
        ThreadNameInfo info = {0x1000, name, static_cast<DWORD>(-1), 0};
        PVOID handler = ::AddVectoredExceptionHandler(0, SwallowThreadNameException);
        ::RaiseException(kThreadNameException, 0, sizeof info / sizeof(ULONG_PTR),
                         reinterpret_cast<const ULONG_PTR*>(&info));
        if (handler)
            ::RemoveVectoredExceptionHandler(handler);
    }
}

DWORD GetLastError()
{
    return ::GetLastError();
}

void SetLastError(DWORD code)
{
    ::SetLastError(code);
}

}  // namespace plat
