// Files: the Windows calls themselves.
#include "platform/plat.h"

namespace plat {

HANDLE CreateFileW(const WCHAR* name, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile)
{
    return ::CreateFileW(name, access, shareMode, static_cast<SECURITY_ATTRIBUTES*>(security), disposition,
                         flagsAndAttributes, templateFile);
}

FILE* _wfopen(const WCHAR* name, const WCHAR* mode)
{
    return ::_wfopen(name, mode);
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

}  // namespace plat
