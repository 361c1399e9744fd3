// The system's own text for a Winsock or Windows error code, as UTF-8 without trailing line
// breaks. Any thread; it does not touch the thread's last-error values beyond what the system's
// message look-up itself does, so callers read those first.
#pragma once

#include "text/CRukString.h"

#include "plat_types.h"

// The system text for code (FormatMessageW from the system's table, user's default language),
// converted to UTF-8 with every trailing CR and LF removed. The empty string when the system has
// no text for the code, or when nothing but line breaks is left.
CRukString RukSystemText(DWORD code);

// The reason a failed call gives a user: the system text for code, or "error N" when the system
// has none.
CRukString RukSystemReason(DWORD code);
