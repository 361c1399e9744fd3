// Internal to the POSIX backend: translation between errno values and the Windows error codes
// (Winsock codes for socket calls, system codes for the rest) that cross the platform layer.
// All functions are table look-ups without state: any thread, also a signal handler, may call them.
#pragma once

#include "plat_types.h"

namespace plat {
namespace posix {

// The Winsock code for a failing socket call's errno. EAGAIN, EWOULDBLOCK and EINPROGRESS give
// WSAEWOULDBLOCK (a connect in progress reports it that way on Windows); 0 gives 0; an errno
// without an equivalent gives WSAEINVAL.
int WsaErrorFromErrno(int err);
// The errno that best describes a Winsock code, or 0 when the code has none (the host look-up
// codes 11001..11004 have none; see GaiErrorFromWsaError).
int ErrnoFromWsaError(int code);
// The Winsock code for a getaddrinfo result (EAI_...); EAI_SYSTEM takes errno into account.
int WsaErrorFromGaiError(int gaiError);
// The getaddrinfo result (EAI_...) that describes a Winsock host look-up code, or 0 when none.
int GaiErrorFromWsaError(int code);
// The Windows system code for a failing file or kernel call's errno; 0 gives 0, an errno without
// an equivalent gives ERROR_INVALID_FUNCTION. ENOENT gives ERROR_FILE_NOT_FOUND: callers that can
// tell a missing directory of the path turn it into ERROR_PATH_NOT_FOUND themselves.
DWORD WinErrorFromErrno(int err);
// The errno that best describes a Windows system code, or 0 when the code has none.
int ErrnoFromWinError(DWORD code);

}  // namespace posix
}  // namespace plat
