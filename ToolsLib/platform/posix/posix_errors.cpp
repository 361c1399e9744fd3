// errno <-> Windows and Winsock error codes for the POSIX backend.
#include "posix_errors.h"

#include <cerrno>
#include <netdb.h>

namespace plat {
namespace posix {
namespace {

struct ErrorPair {
    int err;
    int code;
};

// errno <-> Winsock code. Where several errno values share a code, the first listed is the one a
// code translates back to.
const ErrorPair kWsaErrors[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENODEV, WSAEADDRNOTAVAIL},
    {ENXIO, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {EPROTO, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    // A send after the peer reset the connection fails with EPIPE on Linux.
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {ENOTEMPTY, WSAENOTEMPTY},
    {EUSERS, WSAEUSERS},
    {EDQUOT, WSAEDQUOT},
    {ESTALE, WSAESTALE},
    {EREMOTE, WSAEREMOTE},
};

// Winsock host look-up codes with no errno equivalent.
const int kWsaTypeNotFound = 10109;
const int kWsaNotEnoughMemory = 8;

// errno <-> Windows system code; the first errno listed for a code is its translation back.
const ErrorPair kWinErrors[] = {
    {ENOSYS, ERROR_INVALID_FUNCTION},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    // A missing folder of a path: its text is the C library's for a missing name.
    {ENOENT, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    // Opening a directory as a file is refused as access denied on Windows.
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EROFS, ERROR_WRITE_PROTECT},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EEXIST, ERROR_FILE_EXISTS},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ESPIPE, ERROR_INVALID_PARAMETER},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    // A FIFO opened for writing that no process reads.
    {ENXIO, ERROR_PIPE_NOT_CONNECTED},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EXDEV, 17},        // ERROR_NOT_SAME_DEVICE
    {EIO, 1117},        // ERROR_IO_DEVICE
    {EAGAIN, 232},      // ERROR_NO_DATA
    {ETIMEDOUT, 1460},  // ERROR_TIMEOUT
    {EDQUOT, 1295},     // ERROR_DISK_QUOTA_EXCEEDED
    {ELOOP, 1921},      // ERROR_CANT_RESOLVE_FILENAME
    {EOWNERDEAD, ERROR_NOT_OWNER},
};

// Looks an errno up in a table; fallback when it is not there.
int CodeOf(const ErrorPair* table, size_t count, int err, int fallback)
{
    if (err == 0)
        return 0;
    for (size_t i = 0; i < count; ++i)
        if (table[i].err == err)
            return table[i].code;
    return fallback;
}

// Looks a code up in a table; 0 when it is not there.
int ErrnoOf(const ErrorPair* table, size_t count, int code)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].err;
    return 0;
}

template <size_t N>
constexpr size_t CountOf(const ErrorPair (&)[N])
{
    return N;
}

}  // namespace

int WsaErrorFromErrno(int err)
{
    return CodeOf(kWsaErrors, CountOf(kWsaErrors), err, WSAEINVAL);
}

int ErrnoFromWsaError(int code)
{
    return ErrnoOf(kWsaErrors, CountOf(kWsaErrors), code);
}

int WsaErrorFromGaiError(int gaiError)
{
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE:
        return kWsaTypeNotFound;
    case EAI_MEMORY:
        return kWsaNotEnoughMemory;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_SYSTEM:
        return WsaErrorFromErrno(errno);
    default:
        return WSANO_RECOVERY;
    }
}

int GaiErrorFromWsaError(int code)
{
    switch (code) {
    case WSAHOST_NOT_FOUND:
        return EAI_NONAME;
    case WSATRY_AGAIN:
        return EAI_AGAIN;
    case WSANO_RECOVERY:
        return EAI_FAIL;
#ifdef EAI_NODATA
    case WSANO_DATA:
        return EAI_NODATA;
#endif
    case kWsaTypeNotFound:
        return EAI_SERVICE;
    default:
        return 0;
    }
}

DWORD WinErrorFromErrno(int err)
{
    return static_cast<DWORD>(CodeOf(kWinErrors, CountOf(kWinErrors), err, ERROR_INVALID_FUNCTION));
}

int ErrnoFromWinError(DWORD code)
{
    if (code > 0x7FFFFFFFu)
        return 0;
    return ErrnoOf(kWinErrors, CountOf(kWinErrors), static_cast<int>(code));
}

}  // namespace posix
}  // namespace plat
