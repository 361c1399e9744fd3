#include "socket2/CRukTcpSocket.h"

#include "socket2/CRukConnectionInTimeCharacteristics.h"
#include "socket2/CRukFdSockets.h"
#include "socket2/RukAddressRecord.h"
#include "socket2/RukAddressText.h"
#include "socket2/RukResolve.h"
#include "Errors/XTOOErrors.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Applies a change word returned by a callback; 0 changes nothing.
void ApplyChange(CRukSocket* socket, int change)
{
    if (change != 0)
        socket->SetFdMode(change);
}

}  // namespace

// ---- CCloseTimer ------------------------------------------------------------------------------

CRukTcpSocket::CCloseTimer::CCloseTimer() : CRukSocketTimer(nullptr), m_pOwner(nullptr)
{
    // A detached timer has no heap to join: starting and stopping it only sets its period, so
    // that it shows the close-poll period before the registry first starts it.
    Start(kPollPeriod, 0);
    Stop();
}

void CRukTcpSocket::CCloseTimer::OnTimer()
{
    CRukTcpSocket* owner = m_pOwner;
    if (owner == nullptr) {
        Stop();
        Detach();
        return;
    }
    // A suspended socket takes part in nothing; the poll resumes with the socket.
    if (owner->GetFdMode() & eSuspend)
        return;

    char byte;
    int peeked = plat::recv(owner->m_Socket, &byte, 1, MSG_PEEK);
    if (peeked == 0) {
        // End of stream with nothing left to read: the peer has closed, or reset the connection
        // where the system tells a reset as a close.
        Stop();
        plat::WSASetLastError(owner->ConfirmClose());
        ApplyChange(owner, owner->Notify_Error());
    } else if (peeked > 0) {
        if (owner->GetFdMode() & eRead)
            ApplyChange(owner, owner->Notify_Read());
    } else if (plat::WSAGetLastError() != WSAEWOULDBLOCK) {
        // A reset or another failure: the peek's code is the error the owner sees.
        Stop();
        ApplyChange(owner, owner->Notify_Error());
    }
}

// ---- CRukTcpSocket ----------------------------------------------------------------------------

CRukTcpSocket::CRukTcpSocket(CRukFdSockets* registry)
    : CRukSocket(registry, AF_INET6, SOCK_STREAM, IPPROTO_TCP), m_SendLimiter(this), m_RecvLimiter(this)
{
    InitTcp();
}

CRukTcpSocket::CRukTcpSocket(CRukFdSockets* registry, SOCKET accepted, int family)
    : CRukSocket(registry, accepted, family), m_SendLimiter(this), m_RecvLimiter(this)
{
    InitTcp();
    SetTimeStamp(1);
}

void CRukTcpSocket::InitTcp()
{
    m_pTcp = this;
    for (CRukConnectionInTimeCharacteristics*& stats : m_pTrafficStats)
        stats = nullptr;
    memset(&m_PeerAddr6, 0, sizeof(m_PeerAddr6));
    FillTrafficStats(0);
    SetOptions();
}

void CRukTcpSocket::SetOptions()
{
    int32_t on = 1;
    if (plat::setsockopt(m_Socket, SOL_SOCKET, SO_KEEPALIVE, (const char*)&on, sizeof(on)) == SOCKET_ERROR)
        RaiseNamedError("setsockopt ()");
    // Small writes (keystrokes) leave at once; a failure only costs latency.
    plat::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof(on));
    // Dual stack: an IPv4 server is reached through its IPv4-mapped address on this same socket.
    // Windows makes IPv6 sockets IPv6-only by default. A failure leaves IPv6 servers reachable.
    // An accepted IPv4 connection has no such option.
    if (m_Family != AF_INET6)
        return;
    int32_t off = 0;
    plat::setsockopt(m_Socket, IPPROTO_IPV6, IPV6_V6ONLY, (const char*)&off, sizeof(off));
}

CRukTcpSocket::~CRukTcpSocket()
{
    DeleteTrafficStats();
    // The limiters (receive first, then send) and then the close timer go with the members, in
    // that order; the timer's destructor takes it out of the registry's list and heap.
}

int CRukTcpSocket::Connect(const char* text)
{
    SetFdMode(eConnect | eClose);
    m_ConnectPort = 80;
    m_Tried = 0;
    ResolveHostPortAll(this, text, &m_Addresses, &m_ConnectPort);
    ConnectFrom(0);
    return 1;
}

void CRukTcpSocket::ConnectFrom(int index)
{
    for (; index < m_Addresses.m_Count; ++index) {
        m_AddressIndex = index;
        try {
            // A descriptor whose connect has failed cannot connect again: a fresh one takes its
            // place, selected afresh into the socket's event by the connect below.
            if (index > 0) {
                const SOCKET fresh = plat::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
                if (fresh == INVALID_SOCKET)
                    RaiseNamedError("socket ()");
                plat::closesocket(m_Socket);
                m_Socket = fresh;
                m_NetworkEvents = -1;
                SetOptions();
            }
            Connect(m_Addresses.m_Address[index], m_ConnectPort);
            return;
        } catch (XTOOSockErr& error) {
            m_TriedErrors[m_Tried++] = error.GetCode();
            if (index + 1 >= m_Addresses.m_Count)
                throw;
        }
    }
}

int CRukTcpSocket::ConnectNextAddress(int code)
{
    if (m_Tried >= m_Addresses.m_Count)
        return code;
    m_TriedErrors[m_Tried++] = code;
    if (m_AddressIndex + 1 >= m_Addresses.m_Count)
        return code;
    try {
        ConnectFrom(m_AddressIndex + 1);
    } catch (XTOOSockErr& error) {
        return error.GetCode();
    }
    m_ConnectRestarted = true;
    return 0;
}

int CRukTcpSocket::Connect(const uint8_t* ipv6, uint16_t port)
{
    if (m_Family != AF_INET6)
        RaiseNamedError("Connect() on not IPv6 socket called");
    FillIPv6Record(m_PeerAddr6, ipv6, port);
    SetFdMode(eConnect);

    if (plat::connect(m_Socket, (const sockaddr*)&m_PeerAddr6, sizeof(m_PeerAddr6)) == 0)
        return 0;
    int code = plat::WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAEALREADY)
        return 2;
    if (code != WSAEISCONN)
        fflush(stdout);
    char addressText[48];
    FormatIPv6(addressText, ipv6);
    char where[96];
    snprintf(where, sizeof(where), "connect (%s, %d)", addressText, (int)port);
    // The error is composed from the connect's code, whatever the calls above left behind.
    plat::WSASetLastError(code);
    RaiseNamedError(where);
}

int CRukTcpSocket::ConnectAgain(int value)
{
    if (value != kConnectCompleted)
        return 0;
    // The completion of an attempt that failed and moved on to the next address.
    if (m_ConnectRestarted) {
        m_ConnectRestarted = false;
        return 0;
    }
    SetFdMode(eConnect << 8);
    SetTimeStamp(1);
    char addressText[48];
    FormatIPv6(addressText, &m_PeerAddr6.sin6_addr);
    return Notify_Connected6(reinterpret_cast<const uint8_t*>(&m_PeerAddr6.sin6_addr), ntohs(m_PeerAddr6.sin6_port),
                             addressText);
}

int CRukTcpSocket::Send(const void* data, int length)
{
    if (length <= 0)
        return 0;
    // An unlimited connection asks and books without the socket lock.
    length = m_SendLimiter.AskAllowance(length);
    if (length <= 0)
        return 0;

    int sent = plat::send(m_Socket, (const char*)data, length, 0);
    if (sent == SOCKET_ERROR) {
        if (plat::WSAGetLastError() != WSAEWOULDBLOCK)
            RaiseError("send ()");
        m_SendWouldBlock = 1;
    } else {
        m_SendWouldBlock = 0;
        SetTimeStamp(3);
        m_BytesSent += sent;
        m_SendLimiter.BookBytes(sent);
        if (sent == 0)
            return 0;
    }

    // Whether it sent or would block, the socket is no longer known to be writable: the next
    // FD_WRITE sets the mark again.
    if (m_pSockets != nullptr && m_pSockets->IsRegistered(this)) {
        StoreReadyMark(eWriteReady, false);
        return sent == SOCKET_ERROR ? 0 : sent;
    }
    return sent;
}

int CRukTcpSocket::Recv(void* buffer, int size)
{
    if (size <= 0)
        return 0;
    size = m_RecvLimiter.AskAllowance(size);
    if (size <= 0)
        return 0;

    int received = plat::recv(m_Socket, (char*)buffer, size, 0);
    if (received == SOCKET_ERROR) {
        // A read event can be older than the data it announced (another receive took it
        // meanwhile): nothing to read now is no failure of the connection.
        if (plat::WSAGetLastError() != WSAEWOULDBLOCK)
            RaiseError("recv ()");
        if (m_pSockets != nullptr && m_pSockets->IsRegistered(this))
            StoreReadyMark(eReadReady, false);
        return 0;
    }
    if (received == 0) {
        // The end of the stream: the peer's close, unless it was a reset told as a close.
        const int code = ConfirmClose();
        if (code == kRukWsaConnectionClosed)
            return -1;
        plat::WSASetLastError(code);
        RaiseError("recv ()");
    }

    SetTimeStamp(2);
    m_BytesReceived += received;
    m_RecvLimiter.BookBytes(received);
    if (m_pSockets != nullptr && m_pSockets->IsRegistered(this)) {
        // Keep the readable mark exact, so that the registry neither waits for a read event
        // while data (or the end of the stream) is still queued nor reports one that is not.
        char byte;
        int peeked = plat::recv(m_Socket, &byte, 1, MSG_PEEK);
        StoreReadyMark(eReadReady, peeked >= 0);
    }
    return received;
}

void CRukTcpSocket::ShutdownSending()
{
    if (plat::shutdown(m_Socket, SD_SEND) == SOCKET_ERROR)
        RaiseError("shutdown ()");
    m_SendingShut = true;
}

int CRukTcpSocket::ConfirmClose()
{
    int pending = 0;
    int length = sizeof pending;
    if (plat::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, (char*)&pending, &length) == 0 && pending != 0)
        return pending;
    // Wine reports a reset as an orderly close (FD_CLOSE without an error, a receive of 0 bytes,
    // no pending error); only a send meets the reset. A send of no bytes puts nothing on the
    // wire, and after the peer's orderly close it succeeds. After the socket's own shutdown a
    // send fails whatever the peer did, so it tells nothing then.
    if (!m_SendingShut && plat::send(m_Socket, "", 0, 0) == SOCKET_ERROR) {
        const int code = plat::WSAGetLastError();
        if (code != WSAEWOULDBLOCK && code != WSAESHUTDOWN && code != WSAENOTCONN)
            return code;
    }
    return kRukWsaConnectionClosed;
}

void CRukTcpSocket::StoreReadyMark(int flag, bool set)
{
    int mode = m_pSockets->GetFdMode(this);
    m_pSockets->StoreMode(this, set ? (mode | flag) : (mode & ~flag));
}

// ---- Traffic statistics -----------------------------------------------------------------------

void CRukTcpSocket::OnShaperNotice(CRukTcpShaper* node) {}

void CRukTcpSocket::ResetTraffic(uint8_t value)
{
    m_BytesSent = 0;
    m_BytesReceived = 0;
    m_BytesSentAtSample = 0;
    m_BytesReceivedAtSample = 0;
    m_SentLastInterval = (int32_t)value - 1;
    m_ReceivedLastInterval = (int32_t)value - 1;
    FillTrafficStats(0);
}

void CRukTcpSocket::SampleTraffic()
{
    m_SentLastInterval = (int32_t)(m_BytesSent - m_BytesSentAtSample);
    m_ReceivedLastInterval = (int32_t)(m_BytesReceived - m_BytesReceivedAtSample);
    m_BytesSentAtSample = m_BytesSent;
    m_BytesReceivedAtSample = m_BytesReceived;
    if (m_pTrafficStats[0] == nullptr)
        return;
    FillTrafficStats(0);
    for (int series = 0; series < kTrafficSeries; ++series)
        CRukConnectionInTimeCharacteristics::PushScales(&m_pTrafficStats[series * kTrafficScales], false);
}

int64_t CRukTcpSocket::TrafficValue(int series) const
{
    switch (series) {
    case 0:
        return m_BytesSent;
    case 1:
        return m_BytesReceived;
    case 2:
        return m_SentLastInterval;
    default:
        return m_ReceivedLastInterval;
    }
}

void CRukTcpSocket::CreateTrafficStats(int size1s, int size60s, int size3600s, int size86400s)
{
    const int sizes[kTrafficScales] = {size1s, size60s, size3600s, size86400s};
    DeleteTrafficStats();
    bool complete = true;
    for (int series = 0; series < kTrafficSeries; ++series) {
        for (int scale = 0; scale < kTrafficScales; ++scale) {
            CRukConnectionInTimeCharacteristics* ring = new (std::nothrow) CRukConnectionInTimeCharacteristics(
                sizes[scale], CRukConnectionInTimeCharacteristics::kScaleSeconds[scale], TrafficValue(series));
            m_pTrafficStats[series * kTrafficScales + scale] = ring;
            if (ring == nullptr || !ring->IsValid())
                complete = false;
        }
    }
    if (!complete)
        DeleteTrafficStats();
}

void CRukTcpSocket::DeleteTrafficStats()
{
    for (CRukConnectionInTimeCharacteristics*& stats : m_pTrafficStats) {
        delete stats;
        stats = nullptr;
    }
}

void CRukTcpSocket::FillTrafficStats(int series)
{
    if (m_pTrafficStats[0] == nullptr)
        return;
    for (int s = series < 0 ? 0 : series; s < kTrafficSeries; ++s) {
        for (int scale = 0; scale < kTrafficScales; ++scale)
            m_pTrafficStats[s * kTrafficScales + scale]->SetCurrent(TrafficValue(s));
    }
}
