// CRukUdpSocket: the library's datagram socket, with the address records for sending and for the
// source of the last datagram received, over IPv4 or IPv6.
// CRukUdpServer: a datagram socket that its constructor binds to a local port and registers, so
// that the registry reports incoming datagrams through Notify_Read.
// Addresses: IPv4 as a 32-bit value in host order (first dotted part most significant), IPv6 as
// 16 bytes in network order, ports in host order.
// A bound IPv6 socket is dual stack on every system: bound to the unspecified address it also
// receives IPv4 datagrams (from IPv4-mapped sources) and can answer them.
// Thread rule: everything runs on the socket thread of the socket's registry, except the
// constructors, which run on the thread that builds the socket before that socket thread starts.
#pragma once

#include "socket2/CRukSocket.h"

#include "plat_types.h"

#include <cstdint>

class CRukUdpSocket : public CRukSocket {
public:
    // Receive buffer that receivers and relays ask for: room for tens of thousands of small
    // datagrams while the thread is busy elsewhere.
    static const int kLargeReceiveBuffer = 8 * 1024 * 1024;

    // Creates the descriptor (raises "socket ()" on failure) and zeroes the destination records.
    // Does not bind or register.
    CRukUdpSocket(CRukFdSockets* registry, int family, int type = SOCK_DGRAM, int protocol = IPPROTO_UDP);

    // Sends a datagram to an IPv4 address and port through the destination IPv4 record, then
    // stamps the last send (index 3). Raises "sendto ()" (without the socket) on failure.
    void SendTo(uint32_t ipv4HostOrder, uint16_t port, const void* data, int length);
    // The same to a 16-byte IPv6 address through the destination IPv6 record.
    void SendTo(const uint8_t* ipv6, uint16_t port, const void* data, int length);
    // Sends `count` datagrams, in order, to an IPv4 address and port through the destination
    // IPv4 record, with as few system calls as the platform allows: codes[i] is 0 for a datagram
    // sent and the Winsock code of its failure otherwise. Stamps the last send (index 3) when
    // any went. Returns how many were sent; raises nothing.
    int SendToEach(uint32_t ipv4HostOrder, uint16_t port, const WSABUF* datagrams, int count, int* codes);
    // SendTo for a sender that waits for room instead of dropping a datagram: returns false,
    // raising nothing, when the send would block (WSAEWOULDBLOCK: the system's send buffer is
    // full; the socket's next write event says when there is room again), true when the datagram
    // was sent; any other failure raises "sendto ()" as SendTo does.
    bool SendToIfRoom(uint32_t ipv4HostOrder, uint16_t port, const void* data, int length);
    bool SendToIfRoom(const uint8_t* ipv6, uint16_t port, const void* data, int length);
    // Receives one datagram of at most size bytes into buffer; the sender is left in the source
    // record of the socket's family (m_SrcAddr4 or m_SrcAddr6). Stamps the last receive (index
    // 2) and clears eReadReady in the registry when the socket is registered. Returns the length.
    // Raises "recvfrom()" (without the socket) on failure, also when nothing is waiting
    // (WSAEWOULDBLOCK) and when the datagram is larger than size (WSAEMSGSIZE; the datagram is
    // then gone).
    int RecvFrom(void* buffer, int size);
    // What RecvFromIfWaiting returns instead of a length.
    enum {
        eNothingWaiting = -1,  // no datagram waits (WSAEWOULDBLOCK)
        eTooLong = -2,         // the datagram was longer than the buffer, and is gone (WSAEMSGSIZE)
    };
    // RecvFrom for a caller that takes datagrams until none is left and counts the ones it
    // cannot take: returns eNothingWaiting when nothing is waiting and eTooLong when the
    // datagram was larger than size (its sender is in the source record, its bytes are lost),
    // raising nothing; otherwise the same as RecvFrom.
    int RecvFromIfWaiting(void* buffer, int size);
    // Asks the system to report the TTL (IPv4) or hop limit (IPv6) of each datagram received,
    // for RecvFromWithTtl. False, raising nothing, when it will not.
    bool EnableReceiveTtl();
    // RecvFromIfWaiting that also gives the datagram's TTL or hop limit in *ttl, -1 when the
    // system did not report one.
    int RecvFromWithTtl(void* buffer, int size, int* ttl);
    // One datagram of ReceiveWaiting.
    struct SDatagram {
        // Where the datagram goes, room for the size bytes given to ReceiveWaiting; the caller's.
        char* m_pBuffer;
        // Its length, or eTooLong for one that was longer than the room (its bytes are lost).
        int m_Length;
        // Its sender, a record of the socket's family (IPv4 records use the start of it).
        sockaddr_in6 m_Source;
    };
    // Datagrams ReceiveWaiting takes at most in one call.
    static const int kMostWaiting = 64;
    // Takes up to `count` (at most kMostWaiting) datagrams already waiting, of at most size
    // bytes each, into datagrams[i].m_pBuffer in the order they came, with as few system calls
    // as the platform allows (Linux: one). Returns how many were taken; 0 when nothing waits
    // (fewer than asked for: none was left, or a failure ended the batch). Stamps the last
    // receive (index 2) once for them all and clears eReadReady in the registry when the socket
    // is registered. Any other failure raises "recvfrom()" (without the socket) when it came
    // first; one after some datagrams is kept for RaiseFailureAfterBatch, so that the datagrams
    // taken are counted first.
    int ReceiveWaiting(SDatagram* datagrams, int count, int size);
    // Raises "recvfrom()" for the failure that ended the last ReceiveWaiting's batch, if any.
    void RaiseFailureAfterBatch();
    // Makes a datagram of ReceiveWaiting the one last received: its sender goes to the source
    // record of the socket's family, where the single receives leave theirs.
    void SetSource(const SDatagram& datagram);
    // Asks the system for a receive buffer (SO_RCVBUF) of at least `bytes`, so that a burst of
    // datagrams waits there instead of being dropped while the thread is busy. The system may
    // grant less (on Linux at most net.core.rmem_max); a refusal leaves the default buffer and
    // is no error. A buffer already as large is left alone.
    void AskReceiveBuffer(int bytes);
    // Sets IP_MULTICAST_IF to the interface and then IP_MULTICAST_TTL; stops at the first
    // failure, raising "setsockopt(for IPPROTO_IP, IP_MULTICAST_IF) failed" or
    // "setsockopt(for IPPROTO_IP, IP_MULTICAST_TTL) failed" without a name.
    void SetMulticastIfAndTtl(uint32_t interfaceHostOrder, int ttl);
    // Joins the IPv4 multicast group on the interface (IP_ADD_MEMBERSHIP); raises
    // "setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed" without a name on failure.
    void JoinGroup(uint32_t groupHostOrder, uint32_t interfaceHostOrder);

    // Destination of IPv4 sends; for a bound IPv4 server first the bound address. Socket thread.
    sockaddr_in m_DstAddr4;
    // Destination of IPv6 sends; for a bound IPv6 server first the bound address. Socket thread.
    sockaddr_in6 m_DstAddr6;
    // Source of the last IPv4 datagram received; cleared before every IPv4 receive. Socket thread.
    sockaddr_in m_SrcAddr4;
    // Source of the last IPv6 datagram received; cleared before every IPv6 receive. Socket thread.
    sockaddr_in6 m_SrcAddr6;

private:
    // The Winsock code of a failure that ended ReceiveWaiting's batch, for
    // RaiseFailureAfterBatch; 0 when none. Socket thread.
    int m_FailureAfterBatch = 0;
    // The send of SendToIfRoom to the destination record `to` of toLength bytes.
    bool SendToRecord(const sockaddr* to, int toLength, const void* data, int length);
    // The receive of RecvFrom and RecvFromIfWaiting; `raiseAll` raises for nothing waiting and
    // for a datagram too long as for any other failure.
    // With ttl, the datagram's TTL or hop limit goes there.
    int Receive(void* buffer, int size, bool raiseAll, int* ttl = nullptr);
};

class CRukUdpServer : public CRukUdpSocket {
public:
    // Whether other sockets may bind the same port. A shared port (SO_REUSEADDR, set before the
    // bind) lets several receivers of one multicast group and port each get every datagram sent
    // to the group; a unicast datagram to the port reaches only one of them.
    // eNamedPort is a port of its own whose bind error names it ("bind() to port N"), for a
    // port the user may not know the socket takes.
    enum EPortUse {
        eOwnPort,
        eSharedPort,
        eNamedPort,
    };
    // IPv4: binds to 0.0.0.0:port (port 0: the system picks one) and registers in mode eAll.
    // Raises "socket ()" or "bind()" (without the socket, which is closed first); a shared port
    // that still cannot be bound (another socket holds it for itself) raises "bind() to port N",
    // and a refused sharing option "setsockopt(for SOL_SOCKET, SO_REUSEADDR) failed". A refused
    // registration leaves its own error.
    CRukUdpServer(CRukFdSockets* registry, uint16_t port, EPortUse use = eOwnPort);
    // IPv6: binds to [address]:port (all zeros: every local address, IPv4 ones included) in dual
    // stack and registers.
    CRukUdpServer(CRukFdSockets* registry, uint16_t port, const uint8_t* ipv6, EPortUse use = eOwnPort);
    // The local port the socket is bound to (the system's choice for port 0); 0 when the system
    // does not tell.
    uint16_t BoundPort() const;

private:
    // Raises the bind error: "bind() to port N" for a shared or named port, else "bind()".
    [[noreturn]] void RaiseBindError(uint16_t port, EPortUse use);
};
