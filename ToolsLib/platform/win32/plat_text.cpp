// System texts: the Windows calls themselves.
#include "platform/plat.h"

namespace plat {

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, WCHAR* buffer, DWORD size,
                     va_list* arguments)
{
    return ::FormatMessageW(flags, source, messageId, languageId, buffer, size, arguments);
}

HLOCAL LocalFree(HLOCAL memory)
{
    return ::LocalFree(memory);
}

BOOL CharToOemA(const char* source, char* destination)
{
    return ::CharToOemA(source, destination);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* multi, int multiSize,
                        const char* defaultChar, BOOL* usedDefault)
{
    return ::WideCharToMultiByte(codePage, flags, wide, wideCount, multi, multiSize, defaultChar, usedDefault);
}

}  // namespace plat
