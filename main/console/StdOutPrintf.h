// StdOutPrintf: formats a message with the library formatter (%I, %J, %,D, %S and the usual
// conversions) and writes it with one WriteFile to the process's standard output handle,
// bypassing (and not flushing) the C runtime's stdout buffer. StdErrWrite and StdErrPrintf do
// the same on standard error, where the run's summaries and the progress line go.
// Any thread: the entry point's and the socket thread's. Each standard handle is looked up on
// first use and cached for the process.
#pragma once

#include "text/CRukString.h"

#include <cstdarg>

// Formats format (which the call takes over and releases) with the argument list and writes the
// text with one WriteFile. Returns the bytes written; 0 when nothing could be written (no
// standard output handle, a failed write, or an empty text).
int StdOutVPrintf(CRukString format, va_list arguments);
// The same with variable arguments; reached through StdOutPrintf below, which passes the format
// by address so that the variable arguments follow a plain pointer.
int StdOutPrintfAt(const CRukString* format, ...);

// StdOutPrintf(format, ...): the format is a CRukString that the call takes over; the arguments
// follow the library formatter's conversions. Returns the bytes written, or 0.
template <class... Arguments>
int StdOutPrintf(CRukString format, Arguments... arguments)
{
    return StdOutPrintfAt(&format, arguments...);
}

// Writes text as it is to standard error with one WriteFile; the bytes written, or 0.
int StdErrWrite(const CRukString& text);
// Formats like StdOutPrintf and writes the text to standard error.
int StdErrPrintfAt(const CRukString* format, ...);
template <class... Arguments>
int StdErrPrintf(CRukString format, Arguments... arguments)
{
    return StdErrPrintfAt(&format, arguments...);
}

// Whether standard output or standard error is a console (a terminal on Linux); a progress line
// is rewritten in place only on a console.
bool StdOutIsConsole();
bool StdErrIsConsole();

// Standard output and standard error that are not a console carry exactly the bytes written,
// with LF line ends as on Linux: the C runtime's text mode, which would write LF as CR LF (and a
// peer's CR LF as CR CR LF), is turned off for them. A console keeps the text mode. Called by the
// entry point before anything is printed.
void KeepRedirectedStreamsExact();

// Forgets the cached standard handles, so that the next call looks them up again (for tests
// that change where standard output goes). Not for use while other threads print.
void StdOutPrintfResetHandle();
