// Files: the Windows calls themselves.
// rand_s, the C runtime's door to the system's generator for keys, is declared only on request.
#define _CRT_RAND_S
#include <stdlib.h>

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
    // rand_s draws from the system's generator for keys (RtlGenRandom) without a DLL beyond the
    // C runtime's.
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    for (DWORD filled = 0; filled < size;) {
        unsigned int value = 0;
        if (::rand_s(&value) != 0) {
            ::SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        for (int i = 0; i < 4 && filled < size; ++i, ++filled)
            bytes[filled] = static_cast<unsigned char>(value >> (8 * i));
    }
    return TRUE;
}

}  // namespace plat
