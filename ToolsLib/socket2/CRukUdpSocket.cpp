#include "socket2/CRukUdpSocket.h"

#include "socket2/CRukFdSockets.h"
#include "socket2/RukAddressRecord.h"
#include "Errors/XTOOErrors.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>

CRukUdpSocket::CRukUdpSocket(CRukFdSockets* registry, int family, int type, int protocol)
    : CRukSocket(registry, family, type, protocol)
{
    memset(&m_DstAddr4, 0, sizeof(m_DstAddr4));
    memset(&m_DstAddr6, 0, sizeof(m_DstAddr6));
    memset(&m_SrcAddr4, 0, sizeof(m_SrcAddr4));
    memset(&m_SrcAddr6, 0, sizeof(m_SrcAddr6));
}

void CRukUdpSocket::SendTo(uint32_t ipv4HostOrder, uint16_t port, const void* data, int length)
{
    // A send that would block leaves WSAEWOULDBLOCK as the thread's last error for the raise.
    if (!SendToIfRoom(ipv4HostOrder, port, data, length))
        RaiseNamedError("sendto ()");
}

void CRukUdpSocket::SendTo(const uint8_t* ipv6, uint16_t port, const void* data, int length)
{
    if (!SendToIfRoom(ipv6, port, data, length))
        RaiseNamedError("sendto ()");
}

bool CRukUdpSocket::SendToIfRoom(uint32_t ipv4HostOrder, uint16_t port, const void* data, int length)
{
    FillIPv4Record(m_DstAddr4, ipv4HostOrder, port);
    return SendToRecord((const sockaddr*)&m_DstAddr4, sizeof(m_DstAddr4), data, length);
}

bool CRukUdpSocket::SendToIfRoom(const uint8_t* ipv6, uint16_t port, const void* data, int length)
{
    FillIPv6Record(m_DstAddr6, ipv6, port);
    return SendToRecord((const sockaddr*)&m_DstAddr6, sizeof(m_DstAddr6), data, length);
}

bool CRukUdpSocket::SendToRecord(const sockaddr* to, int toLength, const void* data, int length)
{
    if (plat::sendto(m_Socket, (const char*)data, length, 0, to, toLength) == SOCKET_ERROR) {
        if (plat::WSAGetLastError() == WSAEWOULDBLOCK)
            return false;
        RaiseNamedError("sendto ()");
    }
    SetTimeStamp(3);
    return true;
}

int CRukUdpSocket::SendToEach(uint32_t ipv4HostOrder, uint16_t port, const WSABUF* datagrams, int count, int* codes)
{
    FillIPv4Record(m_DstAddr4, ipv4HostOrder, port);
    const int sent =
        plat::SendToEach(m_Socket, datagrams, count, (const sockaddr*)&m_DstAddr4, sizeof(m_DstAddr4), codes);
    if (sent > 0)
        SetTimeStamp(3);
    return sent;
}

int CRukUdpSocket::RecvFrom(void* buffer, int size)
{
    return Receive(buffer, size, true);
}

int CRukUdpSocket::RecvFromIfWaiting(void* buffer, int size)
{
    return Receive(buffer, size, false);
}

bool CRukUdpSocket::EnableReceiveTtl()
{
    return plat::EnableReceiveTtl(m_Socket, m_Family) == 0;
}

int CRukUdpSocket::RecvFromWithTtl(void* buffer, int size, int* ttl)
{
    return Receive(buffer, size, false, ttl);
}

int CRukUdpSocket::Receive(void* buffer, int size, bool raiseAll, int* ttl)
{
    sockaddr* source;
    int sourceLength;
    if (m_Family == AF_INET6) {
        memset(&m_SrcAddr6, 0, sizeof(m_SrcAddr6));
        source = (sockaddr*)&m_SrcAddr6;
        sourceLength = sizeof(m_SrcAddr6);
    } else {
        memset(&m_SrcAddr4, 0, sizeof(m_SrcAddr4));
        source = (sockaddr*)&m_SrcAddr4;
        sourceLength = sizeof(m_SrcAddr4);
    }
    const int received = ttl != nullptr
                             ? plat::RecvFromWithTtl(m_Socket, (char*)buffer, size, source, &sourceLength, ttl)
                             : plat::recvfrom(m_Socket, (char*)buffer, size, 0, source, &sourceLength);
    if (received == SOCKET_ERROR) {
        const int code = plat::WSAGetLastError();
        if (raiseAll || (code != WSAEWOULDBLOCK && code != WSAEMSGSIZE))
            RaiseNamedError("recvfrom()");
        if (code == WSAEWOULDBLOCK) {
            if (m_pSockets != nullptr)
                m_pSockets->RecordReady(this, eReadReady, false);
            return eNothingWaiting;
        }
        // A datagram too long for the buffer has been taken off the queue all the same.
        SetTimeStamp(2);
        return eTooLong;
    }
    SetTimeStamp(2);
    // The datagram taken may have been the last one: drop the readable mark so that the registry
    // waits for the next read event instead of reporting one that is not there.
    if (m_pSockets != nullptr)
        m_pSockets->RecordReady(this, eReadReady, false);
    return received;
}

int CRukUdpSocket::ReceiveWaiting(SDatagram* datagrams, int count, int size)
{
    plat::DatagramSlot slots[kMostWaiting];
    const int wanted = count < kMostWaiting ? count : kMostWaiting;
    const int sourceLength = m_Family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    for (int i = 0; i < wanted; ++i) {
        memset(&datagrams[i].m_Source, 0, sizeof(datagrams[i].m_Source));
        slots[i] =
            plat::DatagramSlot{datagrams[i].m_pBuffer, size, (sockaddr*)&datagrams[i].m_Source, sourceLength, 0, 0};
    }
    int received = plat::RecvFromEach(m_Socket, slots, wanted);
    // The last datagram taken may have been the last one waiting: drop the readable mark so that
    // the registry waits for the next read event instead of reporting one that is not there.
    if (m_pSockets != nullptr)
        m_pSockets->RecordReady(this, eReadReady, false);
    if (received == SOCKET_ERROR) {
        if (plat::WSAGetLastError() == WSAEWOULDBLOCK)
            return 0;
        RaiseNamedError("recvfrom()");
    }
    SetTimeStamp(2);
    if (slots[received - 1].code != 0 && slots[received - 1].code != WSAEMSGSIZE)
        m_FailureAfterBatch = slots[--received].code;
    for (int i = 0; i < received; ++i)
        datagrams[i].m_Length = slots[i].code == 0 ? slots[i].length : eTooLong;
    return received;
}

void CRukUdpSocket::RaiseFailureAfterBatch()
{
    if (m_FailureAfterBatch == 0)
        return;
    plat::WSASetLastError(m_FailureAfterBatch);
    m_FailureAfterBatch = 0;
    RaiseNamedError("recvfrom()");
}

void CRukUdpSocket::SetSource(const SDatagram& datagram)
{
    if (m_Family == AF_INET6)
        memcpy(&m_SrcAddr6, &datagram.m_Source, sizeof(m_SrcAddr6));
    else
        memcpy(&m_SrcAddr4, &datagram.m_Source, sizeof(m_SrcAddr4));
}

void CRukUdpSocket::AskReceiveBuffer(int bytes)
{
    int32_t current = 0;
    int length = 4;
    if (plat::getsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, (char*)&current, &length) == 0 && current >= bytes)
        return;
    int32_t wanted = bytes;
    plat::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, (const char*)&wanted, 4);
}

void CRukUdpSocket::SetMulticastIfAndTtl(uint32_t interfaceHostOrder, int ttl)
{
    uint32_t interfaceNet = htonl(interfaceHostOrder);
    if (plat::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, (const char*)&interfaceNet, sizeof(interfaceNet)) ==
        SOCKET_ERROR)
        RaiseSockErr("setsockopt(for IPPROTO_IP, IP_MULTICAST_IF) failed");
    int32_t ttlValue = ttl;
    if (plat::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, (const char*)&ttlValue, sizeof(ttlValue)) ==
        SOCKET_ERROR)
        RaiseSockErr("setsockopt(for IPPROTO_IP, IP_MULTICAST_TTL) failed");
}

void CRukUdpSocket::JoinGroup(uint32_t groupHostOrder, uint32_t interfaceHostOrder)
{
    // The membership request: the group, then the interface, both in network order.
    uint32_t request[2] = {htonl(groupHostOrder), htonl(interfaceHostOrder)};
    if (plat::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, (const char*)request, sizeof(request)) ==
        SOCKET_ERROR)
        RaiseSockErr("setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed");
}

CRukUdpServer::CRukUdpServer(CRukFdSockets* registry, uint16_t port, EPortUse use) : CRukUdpSocket(registry, AF_INET)
{
    FillIPv4Record(m_DstAddr4, 0, port);
    if (use == eSharedPort) {
        // The option counts only when it is set before the bind.
        int32_t on = 1;
        if (plat::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, (const char*)&on, sizeof(on)) == SOCKET_ERROR)
            RaiseNamedError("setsockopt(for SOL_SOCKET, SO_REUSEADDR) failed");
    }
    // A failed bind unwinds through the base destructors, which close the descriptor and the
    // event before the error reaches the caller. A port shared with others fails only when
    // another socket holds it for itself; the message then names the port, since the user did
    // not expect it to be taken.
    if (plat::bind(m_Socket, (const sockaddr*)&m_DstAddr4, sizeof(m_DstAddr4)) == SOCKET_ERROR)
        RaiseBindError(port, use);
    registry->AddSocket(this);
}

CRukUdpServer::CRukUdpServer(CRukFdSockets* registry, uint16_t port, const uint8_t* ipv6, EPortUse use)
    : CRukUdpSocket(registry, AF_INET6)
{
    FillIPv6Record(m_DstAddr6, ipv6, port);
    // Dual stack, as on Linux by default: bound to :: the socket receives IPv4 datagrams too,
    // from IPv4-mapped sources (Windows makes IPv6 sockets IPv6-only by default). The option
    // counts only before the bind; a failure leaves the socket IPv6-only.
    int32_t off = 0;
    plat::setsockopt(m_Socket, IPPROTO_IPV6, IPV6_V6ONLY, (const char*)&off, sizeof(off));
    if (plat::bind(m_Socket, (const sockaddr*)&m_DstAddr6, sizeof(m_DstAddr6)) == SOCKET_ERROR)
        RaiseBindError(port, use);
    registry->AddSocket(this);
}

void CRukUdpServer::RaiseBindError(uint16_t port, EPortUse use)
{
    if (use == eOwnPort)
        RaiseNamedError("bind()");
    char where[32];
    snprintf(where, sizeof where, "bind() to port %u", unsigned(port));
    RaiseNamedError(where);
}

uint16_t CRukUdpServer::BoundPort() const
{
    sockaddr_in6 bound = {};
    int length = sizeof(bound);
    if (plat::getsockname(m_Socket, (sockaddr*)&bound, &length) == SOCKET_ERROR)
        return 0;
    // The port stands at the same place in the IPv4 and the IPv6 record.
    return ntohs(bound.sin6_port);
}
