// Winsock on Windows: every function forwards to the real call.
#include "platform/plat.h"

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
