// Files: the Windows calls themselves.
#include "platform/plat.h"

#include <bcrypt.h>

namespace plat {

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    return ::CreateFileW(name, access, shareMode, static_cast<SECURITY_ATTRIBUTES*>(security), disposition,
                         flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* done, void* overlapped)
{
    return ::ReadFile(file, buffer, count, done, static_cast<OVERLAPPED*>(overlapped));
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* done, void* overlapped)
{
    return ::WriteFile(file, buffer, count, done, static_cast<OVERLAPPED*>(overlapped));
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    return ::SetFilePointerEx(file, distance, newPosition, method);
}

BOOL SetEndOfFile(HANDLE file)
{
    return ::SetEndOfFile(file);
}

DWORD GetFileAttributesW(const WCHAR* path)
{
    return ::GetFileAttributesW(path);
}

BOOL CreateDirectoryW(const WCHAR* path, void* security)
{
    return ::CreateDirectoryW(path, static_cast<SECURITY_ATTRIBUTES*>(security));
}

BOOL MoveFileExW(const WCHAR* from, const WCHAR* to, DWORD flags)
{
    return ::MoveFileExW(from, to, flags);
}

BOOL DeleteFileW(const WCHAR* path)
{
    return ::DeleteFileW(path);
}

DWORD GetFileType(HANDLE file)
{
    return ::GetFileType(file);
}

DWORD GetFinalPathNameByHandleW(HANDLE file, WCHAR* path, DWORD size, DWORD flags)
{
    return ::GetFinalPathNameByHandleW(file, path, size, flags);
}

BOOL GenRandom(void* buffer, DWORD size)
{
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        ::SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

}  // namespace plat
