// CRukTcpListener: a listening stream socket. Bound to one IPv4 address, or to an IPv6 address
// (:: for all) in dual stack, so that IPv4 peers arrive with IPv4-mapped addresses. The registry
// calls its Notify_Read for accept events while its mode has eRead; a subclass takes the
// connections with Accept and makes a connected socket of each (CRukTcpSocket's accepting
// constructor). Taking eRead away stops the accept events; connections then wait in the
// system's queue until eRead is given back.
// Thread rule: constructed on the thread that builds the tools, before the registry's socket
// thread starts; everything else runs on that socket thread.
#pragma once

#include "socket2/CRukSocket.h"

#include "plat_types.h"

#include <cstdint>

class CRukTcpListener : public CRukSocket {
public:
    // Connections the system keeps waiting for Accept.
    static const int kBacklog = 64;

    // An IPv4 listener on address (host order) and port. Raises "bind()" (naming the port) or
    // "listen()" without the socket when the system refuses; registers the socket.
    CRukTcpListener(CRukFdSockets* registry, uint32_t ipv4, uint16_t port);
    // An IPv6 dual-stack listener on the 16-byte address and port; as above.
    CRukTcpListener(CRukFdSockets* registry, const uint8_t* ipv6, uint16_t port);
    ~CRukTcpListener() override;

    // Takes one waiting connection: its descriptor, with the peer's address in *peer (an
    // IPv4 listener's peers as IPv4-mapped IPv6 addresses) and its port in *port (host order).
    // INVALID_SOCKET when none waits (*code WSAEWOULDBLOCK) or accepting failed (*code the
    // error: a connection reset before it was taken, or no descriptors left).
    SOCKET Accept(uint8_t* peer, uint16_t* port, int* code);
    // The family of the accepted descriptors: AF_INET or AF_INET6.
    int GetFamily() const { return m_Family; }

private:
    // Binds the record and listens; raises as the constructors say.
    void BindAndListen(const sockaddr* address, int length, uint16_t port);
};
