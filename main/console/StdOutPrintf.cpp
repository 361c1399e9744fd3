// The standard-output and standard-error writers.
#include "console/StdOutPrintf.h"

#include "File2/CRukFile.h"
#include "platform/plat.h"
#include "text/RukFormat.h"

#include <atomic>

namespace {

// One standard stream: its name for the file class and its handle, null until the first call
// finds one. Filled by whichever thread prints first; a race only makes two threads look up the
// same standard handle.
struct StandardStream {
    const char* m_Name;
    std::atomic<HANDLE> m_hHandle;
};
StandardStream s_StdOut{"stdout", {nullptr}};
StandardStream s_StdErr{"stderr", {nullptr}};

HANDLE HandleOf(StandardStream& stream)
{
    HANDLE handle = stream.m_hHandle.load(std::memory_order_acquire);
    if (handle != nullptr)
        return handle;
    // The file class yields the standard handle for "stdout" and "stderr"; detaching takes it
    // out of the file object without closing it.
    CRukFile file(stream.m_Name, "W");
    handle = file.DetachHandle();
    if (handle == INVALID_HANDLE_VALUE)
        handle = nullptr;
    if (handle != nullptr)
        stream.m_hHandle.store(handle, std::memory_order_release);
    return handle;
}

// One call for the whole text, so that messages of different threads do not interleave.
int WriteText(StandardStream& stream, const CRukString& text)
{
    HANDLE handle = HandleOf(stream);
    if (handle == nullptr || text.IsEmpty())
        return 0;
    DWORD written = 0;
    if (!plat::WriteFile(handle, text.Text(), (DWORD)text.Length(), &written, nullptr))
        written = 0;
    return (int)written;
}

bool IsConsole(StandardStream& stream)
{
    HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    return handle != nullptr && plat::GetConsoleMode(handle, &mode);
}

}  // namespace

int StdOutVPrintf(CRukString format, va_list arguments)
{
    CRukString text;
    VFormat(text, format.Text(), arguments);
    return WriteText(s_StdOut, text);
}

int StdOutPrintfAt(const CRukString* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int written = StdOutVPrintf(*format, arguments);
    va_end(arguments);
    return written;
}

int StdErrWrite(const CRukString& text)
{
    return WriteText(s_StdErr, text);
}

int StdErrPrintfAt(const CRukString* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CRukString text;
    VFormat(text, format->Text(), arguments);
    va_end(arguments);
    return WriteText(s_StdErr, text);
}

bool StdOutIsConsole()
{
    return IsConsole(s_StdOut);
}

bool StdErrIsConsole()
{
    return IsConsole(s_StdErr);
}

void KeepRedirectedStreamsExact()
{
    if (!StdOutIsConsole())
        plat::_setmode(plat::_fileno(stdout), _O_BINARY);
    if (!StdErrIsConsole())
        plat::_setmode(plat::_fileno(stderr), _O_BINARY);
}

void StdOutPrintfResetHandle()
{
    s_StdOut.m_hHandle.store(nullptr, std::memory_order_release);
    s_StdErr.m_hHandle.store(nullptr, std::memory_order_release);
}
