// System error texts through FormatMessageW.
#include "Errors/RukSystemText.h"

#include "platform/plat.h"

CRukString RukSystemText(DWORD code)
{
    WCHAR* buffer = nullptr;
    DWORD units = plat::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        LANG_USER_DEFAULT, reinterpret_cast<WCHAR*>(&buffer), 0, nullptr);
    if (buffer == nullptr)
        return CRukString();
    CRukString text;
    try {
        // The units are borrowed: the conversion copies them before the buffer goes back.
        if (units != 0)
            text = CRukString::WideToUtf8(CRukString::FromWide(buffer, (int32_t)units, true));
    } catch (...) {
        plat::LocalFree(buffer);
        throw;
    }
    plat::LocalFree(buffer);

    int32_t length = text.Length();
    const char* bytes = text.Text();
    while (length > 0 && (bytes[length - 1] == '\r' || bytes[length - 1] == '\n'))
        --length;
    if (length < text.Length())
        text.Truncate(length);
    return text;
}

CRukString RukSystemReason(DWORD code)
{
    const CRukString text = RukSystemText(code);
    return text.IsEmpty() ? CRukString::Formatted("error %u", (unsigned)code) : text;
}
