// Winsock on Windows: every function forwards to the real call.
#include "platform/plat.h"

#include <mswsock.h>

#include <cstring>

namespace plat {

int WSAStartup(WORD version, WSADATA* data)
{
    return ::WSAStartup(version, data);
}

int WSACleanup()
{
    return ::WSACleanup();
}

int WSAGetLastError()
{
    return ::WSAGetLastError();
}

void WSASetLastError(int code)
{
    ::WSASetLastError(code);
}

SOCKET socket(int family, int type, int protocol)
{
    return ::socket(family, type, protocol);
}

int closesocket(SOCKET s)
{
    return ::closesocket(s);
}

int bind(SOCKET s, const sockaddr* address, int length)
{
    return ::bind(s, address, length);
}

int listen(SOCKET s, int backlog)
{
    return ::listen(s, backlog);
}

SOCKET accept(SOCKET s, sockaddr* address, int* length)
{
    return ::accept(s, address, length);
}

int connect(SOCKET s, const sockaddr* address, int length)
{
    return ::connect(s, address, length);
}

int send(SOCKET s, const char* data, int length, int flags)
{
    return ::send(s, data, length, flags);
}

int recv(SOCKET s, char* buffer, int length, int flags)
{
    return ::recv(s, buffer, length, flags);
}

int sendto(SOCKET s, const char* data, int length, int flags, const sockaddr* to, int toLength)
{
    return ::sendto(s, data, length, flags, to, toLength);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength)
{
    return ::recvfrom(s, buffer, length, flags, from, fromLength);
}

int EnableReceiveTtl(SOCKET s, int family)
{
    const DWORD on = 1;
    if (family == AF_INET6)
        return ::setsockopt(s, IPPROTO_IPV6, IPV6_HOPLIMIT, reinterpret_cast<const char*>(&on), sizeof on);
    return ::setsockopt(s, IPPROTO_IP, IP_RECVTTL, reinterpret_cast<const char*>(&on), sizeof on);
}

namespace {

// WSARecvMsg, which Winsock hands out only through its extension function pointer; null when
// the system has none.
LPFN_WSARECVMSG RecvMsgFunction(SOCKET s)
{
    static LPFN_WSARECVMSG s_Function = [s] {
        GUID id = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG function = nullptr;
        DWORD bytes = 0;
        if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &bytes,
                       nullptr, nullptr) == SOCKET_ERROR)
            return LPFN_WSARECVMSG(nullptr);
        return function;
    }();
    return s_Function;
}

}  // namespace

int RecvFromWithTtl(SOCKET s, char* buffer, int length, sockaddr* from, int* fromLength, int* ttl)
{
    *ttl = -1;
    LPFN_WSARECVMSG recvMsg = RecvMsgFunction(s);
    if (recvMsg == nullptr)
        return ::recvfrom(s, buffer, length, 0, from, fromLength);
    WSABUF data = {static_cast<ULONG>(length), buffer};
    // Room for one TTL or hop limit message, aligned as the headers need.
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(int)) * 2];
    WSAMSG message = {};
    message.name = from;
    message.namelen = fromLength != nullptr ? *fromLength : 0;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control.buf = control;
    message.Control.len = sizeof control;
    DWORD received = 0;
    if (recvMsg(s, &message, &received, nullptr, nullptr) == SOCKET_ERROR)
        return SOCKET_ERROR;
    if (message.dwFlags & MSG_TRUNC) {
        ::WSASetLastError(WSAEMSGSIZE);
        return SOCKET_ERROR;
    }
    if (fromLength != nullptr)
        *fromLength = message.namelen;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr; c = WSA_CMSG_NXTHDR(&message, c)) {
        // Windows names the IPv4 message IP_TTL or IP_HOPLIMIT, the IPv6 one IPV6_HOPLIMIT.
        const bool ttlMessage =
            (c->cmsg_level == IPPROTO_IP && (c->cmsg_type == IP_TTL || c->cmsg_type == IP_HOPLIMIT)) ||
            (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT);
        if (ttlMessage && c->cmsg_len >= WSA_CMSG_LEN(sizeof(int)))
            memcpy(ttl, WSA_CMSG_DATA(c), sizeof(int));
    }
    return static_cast<int>(received);
}

int SendToEach(SOCKET s, const WSABUF* datagrams, int count, const sockaddr* to, int toLength, int* codes)
{
    int sent = 0;
    int lastFailure = 0;
    for (int i = 0; i < count; ++i) {
        if (::sendto(s, datagrams[i].buf, static_cast<int>(datagrams[i].len), 0, to, toLength) == SOCKET_ERROR) {
            codes[i] = lastFailure = ::WSAGetLastError();
        } else {
            codes[i] = 0;
            ++sent;
        }
    }
    if (lastFailure != 0)
        ::WSASetLastError(lastFailure);
    return sent;
}

int RecvFromEach(SOCKET s, DatagramSlot* slots, int count)
{
    for (int i = 0; i < count; ++i) {
        DatagramSlot& slot = slots[i];
        const int received =
            ::recvfrom(s, slot.buf, slot.len, 0, slot.from, slot.from != nullptr ? &slot.fromLength : nullptr);
        slot.code = received == SOCKET_ERROR ? ::WSAGetLastError() : 0;
        slot.length = slot.code == 0 ? received : (slot.code == WSAEMSGSIZE ? slot.len : 0);
        if (slot.code == 0 || slot.code == WSAEMSGSIZE)
            continue;
        // Nothing more waits, or the receive failed: what came before is the batch, and a
        // failure after it is its last slot.
        if (i == 0)
            return SOCKET_ERROR;
        if (slot.code == WSAEWOULDBLOCK)
            return i;
        ::WSASetLastError(slot.code);
        return i + 1;
    }
    return count;
}

int shutdown(SOCKET s, int how)
{
    return ::shutdown(s, how);
}

int setsockopt(SOCKET s, int level, int option, const char* value, int length)
{
    return ::setsockopt(s, level, option, value, length);
}

int getsockopt(SOCKET s, int level, int option, char* value, int* length)
{
    return ::getsockopt(s, level, option, value, length);
}

int getsockname(SOCKET s, sockaddr* address, int* length)
{
    return ::getsockname(s, address, length);
}

void AllowListenerRebind(SOCKET s)
{
    // Windows binds a listener's port while earlier connections on it wait out their time.
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    return ::getaddrinfo(node, service, hints, result);
}

void freeaddrinfo(addrinfo* result)
{
    ::freeaddrinfo(result);
}

WSAEVENT WSACreateEvent()
{
    return ::WSACreateEvent();
}

BOOL WSACloseEvent(WSAEVENT event)
{
    return ::WSACloseEvent(event);
}

BOOL WSASetEvent(WSAEVENT event)
{
    return ::WSASetEvent(event);
}

BOOL WSAResetEvent(WSAEVENT event)
{
    return ::WSAResetEvent(event);
}

int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents)
{
    return ::WSAEventSelect(s, event, networkEvents);
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* record)
{
    return ::WSAEnumNetworkEvents(s, event, record);
}

}  // namespace plat
