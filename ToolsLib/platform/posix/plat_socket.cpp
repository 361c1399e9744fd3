// Winsock on the POSIX backend: a SOCKET is the descriptor number; failures set the thread's
// Winsock error from errno; selected sockets record network events as Winsock does.
#include "platform/plat.h"
#include "posix_system.h"
#include "posix_errors.h"
#include "posix_kernel_object.h"
#include "posix_socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

namespace {

using posix::PosixSocket;

// How many WSAStartup calls have not yet been matched by WSACleanup.
std::atomic<int> g_startups{0};

// Fails a socket call with a Winsock code.
int Fail(int code)
{
    WSASetLastError(code);
    return SOCKET_ERROR;
}

// The Winsock code of a failed socket call's errno. A descriptor that is not open is "not a
// socket" for Winsock.
int CodeOf(int err)
{
    return err == EBADF ? WSAENOTSOCK : posix::WsaErrorFromErrno(err);
}

int FailErrno(int err)
{
    return Fail(CodeOf(err));
}

SOCKET FailSocket(int code)
{
    WSASetLastError(code);
    return INVALID_SOCKET;
}

using posix::FdOf;

// A receive of any kind: recvmsg, so that a datagram larger than the buffer is recognised
// (it is consumed and the call fails with WSAEMSGSIZE, as on Windows).
// With ttl, the datagram's TTL or hop limit goes there (-1 when the system gave none).
int Receive(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength, int* ttl = nullptr)
{
    posix::NoteThreadCall();
    int fd = FdOf(s);
    if (length < 0 || (length > 0 && !buffer))
        return Fail(WSAEFAULT);
    std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
    if (state) {
        int sticky = state->StickyError();
        if (sticky != 0) {
            state->AfterReceive(-1, ECONNRESET, static_cast<size_t>(length));
            return Fail(sticky);
        }
    }
    const bool datagram = state && !state->IsStream();
    iovec part{buffer, static_cast<size_t>(length)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (datagram && from && fromLength && *fromLength > 0) {
        message.msg_name = from;
        message.msg_namelen = static_cast<socklen_t>(*fromLength);
    }
    // Room for one TTL and one hop limit message, aligned as the headers need.
    alignas(cmsghdr) char control[2 * CMSG_SPACE(sizeof(int))];
    if (ttl != nullptr) {
        *ttl = -1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ssize_t n = ::recvmsg(fd, &message, flags);
    int err = n < 0 ? errno : 0;
    if (ttl != nullptr && n >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            const bool ttlMessage = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT);
            if (ttlMessage && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                std::memcpy(ttl, CMSG_DATA(c), sizeof(int));
        }
    }
    if (n >= 0 && (message.msg_flags & MSG_TRUNC) && !(state && state->IsStream())) {
        n = -1;
        err = EMSGSIZE;
    }
    if (message.msg_name && (n >= 0 || err == EMSGSIZE))
        *fromLength = std::min(*fromLength, static_cast<int>(message.msg_namelen));
    if (state)
        state->AfterReceive(static_cast<long>(n), err, static_cast<size_t>(length));
    // A datagram socket learns of an unreachable port as a reset, as on Windows.
    if (n < 0 && datagram && err == ECONNREFUSED)
        return Fail(WSAECONNRESET);
    if (n < 0)
        return FailErrno(err);
    return static_cast<int>(n);
}

// A send of any kind; never raises SIGPIPE.
int Send(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength)
{
    posix::NoteThreadCall();
    int fd = FdOf(s);
    if (length < 0 || (length > 0 && !data))
        return Fail(WSAEFAULT);
    std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
    if (state) {
        int sticky = state->StickyError();
        if (sticky != 0)
            return Fail(sticky);
    }
    ssize_t n =
        to ? ::sendto(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(toLength))
           : ::send(fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    int err = n < 0 ? errno : 0;
    bool shutDown = false;
    if (state) {
        state->AfterSend(err);
        shutDown = state->SendShutDown();
    }
    if (n < 0) {
        if (err == EPIPE && shutDown)
            return Fail(WSAESHUTDOWN);
        return FailErrno(err);
    }
    return static_cast<int>(n);
}

}  // namespace

int WSAStartup(WORD version, WSADATA* data)
{
    if (!data)
        return WSAEFAULT;
    const int major = version & 0xFF;
    const int minor = (version >> 8) & 0xFF;
    std::memset(data, 0, sizeof *data);
    data->wHighVersion = 0x0202;
    if (major < 1) {
        data->wVersion = 0x0202;
        return WSAVERNOTSUPPORTED;
    }
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? static_cast<WORD>(0x0202) : version;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WSACleanup()
{
    int count = g_startups.load();
    while (count > 0 && !g_startups.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0)
        return Fail(WSANOTINITIALISED);
    return 0;
}

// The Winsock error shares the thread's last-error slot, as on Windows.
int WSAGetLastError()
{
    return static_cast<int>(GetLastError());
}

void WSASetLastError(int code)
{
    SetLastError(static_cast<DWORD>(code));
}

SOCKET socket(int family, int type, int protocol)
{
    if (g_startups.load() <= 0)
        return FailSocket(WSANOTINITIALISED);
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return FailSocket(CodeOf(errno));
    posix::AddSocket(std::make_shared<PosixSocket>(fd, type));
    return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s)
{
    posix::NoteThreadCall();
    int fd = FdOf(s);
    std::shared_ptr<PosixSocket> state = posix::RemoveSocket(s);
    if (state) {
        state->Close();
    } else {
        // Only sockets are closed here, never another kind of descriptor.
        int type;
        socklen_t length = sizeof type;
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
            return Fail(WSAENOTSOCK);
    }
    if (::close(fd) != 0 && errno != EINTR)
        return FailErrno(errno);
    return 0;
}

int bind(SOCKET s, const sockaddr* address, int length)
{
    if (::bind(FdOf(s), address, static_cast<socklen_t>(length)) != 0)
        return FailErrno(errno);
    return 0;
}

int listen(SOCKET s, int backlog)
{
    posix::NoteThreadCall();
    if (::listen(FdOf(s), backlog) != 0)
        return FailErrno(errno);
    if (std::shared_ptr<PosixSocket> state = posix::FindSocket(s))
        state->AfterListen();
    return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length)
{
    posix::NoteThreadCall();
    std::shared_ptr<PosixSocket> listener = posix::FindSocket(s);
    socklen_t addressLength = (address && length && *length > 0) ? static_cast<socklen_t>(*length) : 0;
    int fd =
        ::accept4(FdOf(s), addressLength ? address : nullptr, addressLength ? &addressLength : nullptr, SOCK_CLOEXEC);
    int err = errno;
    if (listener)
        listener->AfterAccept();
    if (fd < 0)
        return FailSocket(CodeOf(err));
    if (address && length && *length > 0)
        *length = std::min(*length, static_cast<int>(addressLength));
    auto accepted = std::make_shared<PosixSocket>(fd, SOCK_STREAM);
    accepted->MarkConnected();
    posix::AddSocket(accepted);
    // An accepted socket has the listening socket's event selection.
    if (listener) {
        HANDLE event;
        long mask;
        listener->Selection(&event, &mask);
        if (mask != 0)
            accepted->EventSelect(event, mask);
    }
    return static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const sockaddr* address, int length)
{
    posix::NoteThreadCall();
    int result = ::connect(FdOf(s), address, static_cast<socklen_t>(length));
    int err = result != 0 ? errno : 0;
    if (std::shared_ptr<PosixSocket> state = posix::FindSocket(s))
        err = state->AfterConnect(err);
    if (err != 0)
        return FailErrno(err);
    return 0;
}

int send(SOCKET s, const char* data, int length, int flags)
{
    return Send(s, data, length, flags, nullptr, 0);
}

int recv(SOCKET s, char* buffer, int length, int flags)
{
    return Receive(s, buffer, length, flags, nullptr, nullptr);
}

int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength)
{
    return Send(s, data, length, flags, to, toLength);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength)
{
    return Receive(s, buffer, length, flags, from, fromLength);
}

int EnableReceiveTtl(SOCKET s, int family)
{
    const int on = 1;
    const int fd = FdOf(s);
    if (family == AF_INET6) {
        // IPv4 datagrams reach an IPv6 socket bound to the unspecified address too; their TTL
        // comes with IP_RECVTTL. A socket that refuses it still reports the hop limit.
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        return ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0 ? 0 : FailErrno(errno);
    }
    return ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0 ? 0 : FailErrno(errno);
}

int RecvFromWithTtl(SOCKET s, char* buffer, int length, sockaddr* from, int* fromLength, int* ttl)
{
    return Receive(s, buffer, length, 0, from, fromLength, ttl);
}

int SendToEach(SOCKET s, const WSABUF* datagrams, int count, const sockaddr* to, int toLength, int* codes)
{
    posix::NoteThreadCall();
    const int fd = FdOf(s);
    std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
    const int sticky = state ? state->StickyError() : 0;
    // The batch goes to the kernel in chunks of this many messages, built on the stack.
    const int kChunk = 64;
    mmsghdr messages[kChunk];
    iovec parts[kChunk];
    int sent = 0;
    int lastFailure = 0;
    // What the socket's state learns: would block if any datagram did, else the last failure.
    int stateErrno = 0;
    for (int i = 0; i < count;) {
        int done = -1;
        int err = 0;
        if (sticky == 0) {
            const int n = std::min(kChunk, count - i);
            for (int k = 0; k < n; ++k) {
                parts[k] = iovec{datagrams[i + k].buf, static_cast<size_t>(datagrams[i + k].len)};
                messages[k] = mmsghdr{};
                messages[k].msg_hdr.msg_name = const_cast<sockaddr*>(to);
                messages[k].msg_hdr.msg_namelen = static_cast<socklen_t>(toLength);
                messages[k].msg_hdr.msg_iov = &parts[k];
                messages[k].msg_hdr.msg_iovlen = 1;
            }
            done = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
            err = done < 0 ? errno : (done == 0 ? EIO : 0);
            if (done < 0 && err == EINTR)
                continue;
        }
        if (done > 0) {
            std::fill(codes + i, codes + i + done, 0);
            sent += done;
            i += done;
            continue;
        }
        // The kernel stops at a datagram that fails and reports it by itself on the next call:
        // that datagram gets its code and the batch goes on after it.
        codes[i++] = lastFailure = sticky != 0 ? sticky : CodeOf(err);
        if (stateErrno != EAGAIN)
            stateErrno = err;
    }
    if (state)
        state->AfterSend(stateErrno);
    if (lastFailure != 0)
        WSASetLastError(lastFailure);
    return sent;
}

int RecvFromEach(SOCKET s, DatagramSlot* slots, int count)
{
    posix::NoteThreadCall();
    const int fd = FdOf(s);
    if (count <= 0)
        return Fail(WSAEINVAL);
    std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
    const int sticky = state ? state->StickyError() : 0;
    // The batch goes to the kernel in one call of at most this many messages, built on the stack.
    const int kChunk = 64;
    const int n = std::min(kChunk, count);
    mmsghdr messages[kChunk];
    iovec parts[kChunk];
    for (int k = 0; k < n; ++k) {
        if (slots[k].len < 0 || (slots[k].len > 0 && !slots[k].buf))
            return Fail(WSAEFAULT);
        parts[k] = iovec{slots[k].buf, static_cast<size_t>(slots[k].len)};
        messages[k] = mmsghdr{};
        if (slots[k].from && slots[k].fromLength > 0) {
            messages[k].msg_hdr.msg_name = slots[k].from;
            messages[k].msg_hdr.msg_namelen = static_cast<socklen_t>(slots[k].fromLength);
        }
        messages[k].msg_hdr.msg_iov = &parts[k];
        messages[k].msg_hdr.msg_iovlen = 1;
    }
    int done = -1;
    int err = sticky != 0 ? ECONNRESET : 0;
    if (sticky == 0) {
        do
            done = ::recvmmsg(fd, messages, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
        while (done < 0 && errno == EINTR);
        err = done < 0 ? errno : 0;
    }
    // One receive as far as the socket's records go: FD_READ is enabled again, and the next
    // wait looks whether more has come.
    if (state)
        state->AfterReceive(done, err, static_cast<size_t>(slots[0].len));
    if (sticky != 0)
        return Fail(sticky);
    if (done < 0)
        return Fail(err == ECONNREFUSED && !(state && state->IsStream()) ? WSAECONNRESET : CodeOf(err));
    for (int k = 0; k < done; ++k) {
        DatagramSlot& slot = slots[k];
        slot.length = static_cast<int>(messages[k].msg_len);
        slot.code = (messages[k].msg_hdr.msg_flags & MSG_TRUNC) ? WSAEMSGSIZE : 0;
        if (messages[k].msg_hdr.msg_name)
            slot.fromLength = std::min(slot.fromLength, static_cast<int>(messages[k].msg_hdr.msg_namelen));
    }
    // The kernel keeps a failure met after some datagrams for the next call.
    return done;
}

int shutdown(SOCKET s, int how)
{
    posix::NoteThreadCall();
    if (::shutdown(FdOf(s), how) != 0)
        return FailErrno(errno);
    if (std::shared_ptr<PosixSocket> state = posix::FindSocket(s))
        state->AfterShutdown(how);
    return 0;
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length)
{
    // Windows takes a one-byte BOOL for the socket and TCP switches; Linux wants an int.
    int widened = 0;
    if ((level == SOL_SOCKET || level == IPPROTO_TCP) && value && length > 0 &&
        length < static_cast<int>(sizeof(int))) {
        for (int i = 0; i < length; ++i)
            widened |= static_cast<unsigned char>(value[i]) << (8 * i);
        value = reinterpret_cast<const char*>(&widened);
        length = sizeof widened;
    }
    if (::setsockopt(FdOf(s), level, option, value, static_cast<socklen_t>(length)) != 0)
        return FailErrno(errno);
    return 0;
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length)
{
    if (!value || !length || *length < 0)
        return Fail(WSAEFAULT);
    if (level == SOL_SOCKET && option == SO_ERROR) {
        // The pending error is reported as a Winsock code.
        if (*length < static_cast<int>(sizeof(int)))
            return Fail(WSAEFAULT);
        std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
        int code;
        if (state) {
            code = state->TakeSocketError();
        } else {
            code = posix::WsaErrorFromErrno(posix::ReadSoError(FdOf(s)));
        }
        std::memcpy(value, &code, sizeof code);
        *length = sizeof code;
        return 0;
    }
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockopt(FdOf(s), level, option, value, &size) != 0)
        return FailErrno(errno);
    *length = static_cast<int>(size);
    return 0;
}

int getsockname(SOCKET s, sockaddr* address, int* length)
{
    if (!address || !length || *length < 0)
        return Fail(WSAEFAULT);
    socklen_t size = static_cast<socklen_t>(*length);
    if (::getsockname(FdOf(s), address, &size) != 0)
        return FailErrno(errno);
    *length = std::min(*length, static_cast<int>(size));
    return 0;
}

void AllowListenerRebind(SOCKET s)
{
    const int on = 1;
    // Without it a listener started again soon after one with connections cannot bind its port
    // for a minute; a failure leaves just that.
    (void)::setsockopt(FdOf(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (g_startups.load() <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    int status = ::getaddrinfo(node, service, hints, result);
    if (status != 0) {
        int code = posix::WsaErrorFromGaiError(status);
        WSASetLastError(code);
        return code;
    }
    return 0;
}

void freeaddrinfo(addrinfo* result)
{
    if (result)
        ::freeaddrinfo(result);
}

WSAEVENT WSACreateEvent()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL WSACloseEvent(WSAEVENT event)
{
    return CloseHandle(event);
}

BOOL WSASetEvent(WSAEVENT event)
{
    return SetEvent(event);
}

BOOL WSAResetEvent(WSAEVENT event)
{
    return ResetEvent(event);
}

int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents)
{
    posix::NoteThreadCall();
    std::shared_ptr<PosixSocket> state = posix::FindOrAdoptSocket(s);
    if (!state)
        return Fail(WSAENOTSOCK);
    int code = state->EventSelect(event, networkEvents);
    if (code != 0)
        return Fail(code);
    return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* record)
{
    if (!record)
        return Fail(WSAEFAULT);
    std::shared_ptr<PosixSocket> state = posix::FindSocket(s);
    if (!state)
        return Fail(WSAENOTSOCK);
    int code = state->EnumNetworkEvents(event, record);
    posix::NoteThreadCall();
    if (code != 0)
        return Fail(code);
    return 0;
}

}  // namespace plat
