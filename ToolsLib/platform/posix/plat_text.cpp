// System texts and text conversions of the POSIX backend: the C library's error texts stand in
// for the system's messages, and every code page this layer knows is UTF-8.
#include "platform/plat.h"
#include "posix_errors.h"
#include "posix_utf16.h"

#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>

namespace plat {

namespace {

const DWORD kErrorInsufficientBuffer = 122;
const DWORD kErrorMessageNotFound = 317;
// CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP all mean UTF-8 here.
const UINT kCodePageThreadAcp = 3;

// The C library's text for a Windows or Winsock code; empty when the code has none.
std::string SystemText(DWORD code)
{
    char buffer[256];
    if (code == 0)
        return strerror_r(0, buffer, sizeof buffer);
    if (code >= 10000 && code < 12000) {
        int gaiError = posix::GaiErrorFromWsaError(static_cast<int>(code));
        if (gaiError != 0)
            return gai_strerror(gaiError);
        int err = posix::ErrnoFromWsaError(static_cast<int>(code));
        return err != 0 ? strerror_r(err, buffer, sizeof buffer) : "";
    }
    int err = posix::ErrnoFromWinError(code);
    return err != 0 ? strerror_r(err, buffer, sizeof buffer) : "";
}

}  // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, WCHAR* buffer, DWORD size,
                     va_list* arguments)
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = SystemText(messageId);
    if (text.empty()) {
        SetLastError(kErrorMessageNotFound);
        return 0;
    }
    std::u16string wide = posix::Utf8ToUtf16(text.c_str());
    size_t bytes = (wide.size() + 1) * sizeof(WCHAR);
    WCHAR* target = buffer;
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        target = static_cast<WCHAR*>(std::malloc(bytes));
        if (!target) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<WCHAR**>(buffer) = target;
    } else if (wide.size() + 1 > size) {
        SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    std::memcpy(target, wide.c_str(), bytes);
    return static_cast<DWORD>(wide.size());
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* multi, int multiSize,
                        const char* defaultChar, BOOL* usedDefault)
{
    bool utf8 = codePage == CP_UTF8;
    if ((!utf8 && codePage > kCodePageThreadAcp) || !wide || wideCount == 0 || wideCount < -1 || multiSize < 0 ||
        (multiSize > 0 && !multi) || (utf8 && (defaultChar || usedDefault))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (usedDefault)
        *usedDefault = FALSE;
    std::string text = posix::Utf16ToUtf8(wide, wideCount);
    if (wideCount == -1)
        text += '\0';  // the terminator is part of the result
    if (multiSize == 0)
        return static_cast<int>(text.size());
    if (text.size() > static_cast<size_t>(multiSize)) {
        SetLastError(kErrorInsufficientBuffer);
        return 0;
    }
    std::memcpy(multi, text.data(), text.size());
    return static_cast<int>(text.size());
}

BOOL CharToOemA(const char* source, char* destination)
{
    if (!source || !destination) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The console is UTF-8, so the text goes out unchanged; source and destination may coincide.
    std::memmove(destination, source, std::strlen(source) + 1);
    return TRUE;
}

char** GetArgumentsUtf8(int argc, char** argv, int* count)
{
    *count = argc;
    return argv;
}

}  // namespace plat
