// System texts: the Windows calls themselves, and the OEM conversion built on KERNEL32's code-page
// calls.
#include "platform/plat.h"
#include "platform/plat_command_line.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
    if (!source || !destination) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The ANSI text goes to UTF-16 and on to the OEM code page with KERNEL32's code-page calls:
    // USER32's own conversion would load USER32 (and GDI32 with it) into every start of the
    // program for this one call. As USER32's does, the result takes at most as many bytes as the
    // source, which is what the caller's buffer holds, and source and destination may coincide.
    const int length = static_cast<int>(std::strlen(source));
    std::vector<WCHAR> wide(static_cast<size_t>(length) + 1);
    const int units = ::MultiByteToWideChar(CP_ACP, 0, source, length + 1, wide.data(), length + 1);
    // A double-byte OEM code page may need two bytes for a character that had one.
    std::vector<char> oem(2 * static_cast<size_t>(length) + 1);
    const int bytes = units > 0 ? ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), units, oem.data(),
                                                        static_cast<int>(oem.size()), nullptr, nullptr)
                                : 0;
    if (bytes <= 0)
        return FALSE;
    int kept = bytes - 1;  // without the terminating zero
    if (kept > length) {
        // Cut at a character boundary: a lead byte is not left without its trail byte.
        int end = 0;
        for (int i = 0; i < length; ++i) {
            const bool lead = ::IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(oem[i])) != 0;
            if (lead && i + 1 >= length)
                break;
            i += lead ? 1 : 0;
            end = i + 1;
        }
        kept = end;
    }
    std::memcpy(destination, oem.data(), static_cast<size_t>(kept));
    destination[kept] = '\0';
    return TRUE;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* wide, int wideCount, char* multi, int multiSize,
                        const char* defaultChar, BOOL* usedDefault)
{
    return ::WideCharToMultiByte(codePage, flags, wide, wideCount, multi, multiSize, defaultChar, usedDefault);
}

namespace {

// The arguments of the process's command line and the pointers handed out to them; made once,
// by the entry point's thread, and kept until the process ends.
struct Arguments {
    std::vector<std::string> m_Texts;
    std::vector<char*> m_Pointers;
};
std::unique_ptr<Arguments> g_arguments;

}  // namespace

char** GetArgumentsUtf8(int, char**, int* count)
{
    if (!g_arguments) {
        std::unique_ptr<Arguments> arguments(new Arguments);
        arguments->m_Texts = SplitCommandLine(::GetCommandLineW());
        for (std::string& text : arguments->m_Texts)
            arguments->m_Pointers.push_back(&text[0]);
        arguments->m_Pointers.push_back(nullptr);
        g_arguments = std::move(arguments);
    }
    *count = static_cast<int>(g_arguments->m_Texts.size());
    return g_arguments->m_Pointers.data();
}

}  // namespace plat
