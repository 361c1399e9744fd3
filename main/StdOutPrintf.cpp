// The standard-output writer.
#include "StdOutPrintf.h"

#include "File2/CRukFile.h"
#include "platform/plat.h"
#include "text/RukFormat.h"

#include <atomic>

namespace {

// The process's standard output handle, null until the first call finds one. Filled by whichever
// thread prints first; a race only makes two threads look up the same standard handle.
std::atomic<HANDLE> s_hStdOut{nullptr};

HANDLE StdOutHandle()
{
    HANDLE handle = s_hStdOut.load(std::memory_order_acquire);
    if (handle != nullptr)
        return handle;
    // The file class yields the standard handle for "stdout"; detaching takes it out of the file
    // object without closing it.
    CRukFile file("stdout", "W");
    handle = file.DetachHandle();
    if (handle == INVALID_HANDLE_VALUE)
        handle = nullptr;
    if (handle != nullptr)
        s_hStdOut.store(handle, std::memory_order_release);
    return handle;
}

}  // namespace

int StdOutVPrintf(CRukString format, va_list arguments)
{
    CRukString text;
    VFormat(text, format.Text(), arguments);
    HANDLE handle = StdOutHandle();
    if (handle == nullptr)
        return 0;
    // One call for the whole text, so that messages of different threads do not interleave.
    DWORD written = 0;
    if (!plat::WriteFile(handle, text.Text(), (DWORD)text.Length(), &written, nullptr))
        written = 0;
    return (int)written;
}

int StdOutPrintfAt(const CRukString* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int written = StdOutVPrintf(*format, arguments);
    va_end(arguments);
    return written;
}

void StdOutPrintfResetHandle()
{
    s_hStdOut.store(nullptr, std::memory_order_release);
}
