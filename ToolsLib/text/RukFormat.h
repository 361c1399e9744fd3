// The library formatter: a printf-like engine that produces a CRukString. Numbers are handed to
// the C runtime's formatter; the library adds its own conversions:
//   %I  IPv4 address, a 32-bit value in host order        %J  pointer to a 16-byte IPv6 address
//   %M, %:  pointer to a 6-byte MAC address                %m  pointer and 32-bit count: hex dump
//   %D  signed 64-bit decimal; %_D unsigned; %,D grouped   %S  pointer to a CRukString
//   %U, %ls  pointer to a NUL-terminated UTF-16 text       %lc UTF-16 unit (32-bit argument)
// plus %c %s %d %i %o %u %x %X %e %E %f %g %G %p %zd ... and %%. Without an l, ll or L prefix a
// floating value is narrowed to single precision first. %ld is 32-bit; %lld and %Ld are 64-bit.
// Width and precision count bytes for the library's own letters and %c %s (each directive's text
// is cut to 655,360 bytes), and UTF-8 characters for %S %U %ls %lc.
// The formatter never throws; a result that cannot be built is the empty string. Any thread, any
// number of threads at once.
#pragma once

#include "text/CRukString.h"

#include <cstdarg>

// Formats format with the argument list into out, replacing (and releasing) its previous value.
// A null format gives "(null format string)".
void VFormat(CRukString& out, const char* format, va_list arguments);
