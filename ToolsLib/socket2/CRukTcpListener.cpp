// A listening stream socket.
#include "socket2/CRukTcpListener.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/RukAddressRecord.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>

CRukTcpListener::CRukTcpListener(CRukFdSockets* registry, uint32_t ipv4, uint16_t port)
    : CRukSocket(registry, AF_INET, SOCK_STREAM, IPPROTO_TCP)
{
    sockaddr_in record;
    memset(&record, 0, sizeof record);
    record.sin_family = AF_INET;
    record.sin_port = htons(port);
    // The record wants network order: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    record.sin_addr.s_addr = htonl(ipv4);
    BindAndListen((const sockaddr*)&record, sizeof record, port);
}

CRukTcpListener::CRukTcpListener(CRukFdSockets* registry, const uint8_t* ipv6, uint16_t port)
    : CRukSocket(registry, AF_INET6, SOCK_STREAM, IPPROTO_TCP)
{
    // Dual stack: IPv4 peers reach :: too (Windows makes IPv6 sockets IPv6-only by default).
    int32_t off = 0;
    // Has to precede bind, since the option cannot be changed on a bound socket.
    plat::setsockopt(m_Socket, IPPROTO_IPV6, IPV6_V6ONLY, (const char*)&off, sizeof off);
    sockaddr_in6 record;
    FillIPv6Record(record, ipv6, port);
    BindAndListen((const sockaddr*)&record, sizeof record, port);
}

CRukTcpListener::~CRukTcpListener() = default;

void CRukTcpListener::BindAndListen(const sockaddr* address, int length, uint16_t port)
{
    plat::AllowListenerRebind(m_Socket);
    // A failure unwinds through the base destructors, which close the descriptor.
    if (plat::bind(m_Socket, address, length) == SOCKET_ERROR) {
        char where[40];
        snprintf(where, sizeof where, "bind() to port %u", unsigned(port));
        RaiseNamedError(where);
    }
    if (plat::listen(m_Socket, kBacklog) == SOCKET_ERROR)
        RaiseNamedError("listen()");
    // Reached only when bind and listen both succeeded, because RaiseNamedError throws; the
    // registry therefore never gets a socket that is not listening.
    m_Listening = 1;
    m_pSockets->AddSocket(this);
}

SOCKET CRukTcpListener::Accept(uint8_t* peer, uint16_t* port, int* code)
{
    // The IPv6 record is the larger one, so it has room for a peer of either family, and the
    // family field read below sits at the same place in both.
    sockaddr_in6 record;
    memset(&record, 0, sizeof record);
    int length = sizeof record;
    const SOCKET accepted = plat::accept(m_Socket, (sockaddr*)&record, &length);
    if (accepted == INVALID_SOCKET) {
        *code = plat::WSAGetLastError();
        // The peer and port outputs stay untouched here, so a caller must test the result before
        // reading them.
        return INVALID_SOCKET;
    }
    *code = 0;
    if (record.sin6_family == AF_INET6) {
        memcpy(peer, &record.sin6_addr, 16);
        *port = ntohs(record.sin6_port);
    } else {
        const sockaddr_in* v4 = (const sockaddr_in*)&record;
        // ::ffff:a.b.c.d
        memset(peer, 0, 16);
        peer[10] = 0xFF;
        peer[11] = 0xFF;
        memcpy(peer + 12, &v4->sin_addr, 4);
        *port = ntohs(v4->sin_port);
    }
    // The descriptor now belongs to the caller, who has to close it; the listener keeps no record
    // of it.
    return accepted;
}
