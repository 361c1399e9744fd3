#include "socket2/CRukTcpSocket.h"

#include "socket2/CRukConnectionInTimeCharacteristics.h"
#include "socket2/CRukFdSockets.h"
#include "socket2/RukAddressRecord.h"
#include "text/RukAddressText.h"
#include "socket2/RukResolve.h"
#include "socket2/RukTcpRules.h"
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

// Bytes a limiter is asked for at most; a limiter not in use counts as this many.
const int kLimiterQuestion = 1000000;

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
    (void)owner->PollClose(true);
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
    if (m_pSockets != nullptr && m_pSockets->RecordReady(this, eWriteReady, false))
        return sent == SOCKET_ERROR ? 0 : sent;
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
        if (m_pSockets != nullptr)
            m_pSockets->RecordReady(this, eReadReady, false);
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
    // The readable mark without asking the system again: a receive that filled the buffer may
    // have left more behind, one that did not has emptied the queue. What arrives afterwards
    // Winsock records as a read event, since the receive re-enabled it, so the registry never
    // waits while data is queued. (A peek would cost a second call per receive, on Windows a
    // second request to the system each time.)
    if (m_pSockets != nullptr)
        m_pSockets->RecordReady(this, eReadReady, received == size);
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

// ---- Rules of the registry's wait and dispatch ------------------------------------------------

void RukTcpFillWaitSlots(CRukTcpSocket* tcp, int mode, void** slots)
{
    tcp->FillWaitSlots(mode, slots);
}

int RukTcpTakeEvents(CRukTcpSocket* tcp, int& mode, LONG& events, int* errors)
{
    return tcp->TakeWakeEvents(mode, events, errors);
}

void RukTcpBeforeRead(CRukTcpSocket* tcp)
{
    tcp->SpeedUpClosePoll();
}

void RukTcpStartClosePoll(CRukTcpSocket* tcp, CRukFdSockets* registry, bool readDelivered)
{
    tcp->StartClosePoll(registry, readDelivered);
}

bool RukTcpClosePollRunning(CRukTcpSocket* tcp)
{
    return tcp->m_CloseTimer.IsRunning();
}

bool RukTcpPollClose(CRukTcpSocket* tcp, bool read)
{
    return tcp->PollClose(read);
}

int RukTcpWriteStep(CRukTcpSocket* tcp, bool* again)
{
    return tcp->WriteStep(again);
}

int RukTcpConnectCompleted(CRukTcpSocket* tcp)
{
    return tcp->ConnectAgain(CRukTcpSocket::kConnectCompleted);
}

void CRukTcpSocket::FillWaitSlots(int mode, void** slots)
{
    // An unlimited connection answers without the socket lock.
    const int send = m_SendLimiter.AskAllowance(kLimiterQuestion);
    const int receive = m_RecvLimiter.AskAllowance(kLimiterQuestion);
    HANDLE never = GetNeverEvent();
    HANDLE always = GetAlwaysEvent();
    const bool wantsRead = (mode & eRead) != 0;
    const bool wantsWrite = (mode & eWrite) != 0;
    const bool readReady = (mode & eReadReady) != 0;
    const bool writeReady = (mode & eWriteReady) != 0;
    if (receive == 0 && send == 0) {
        slots[0] = never;
        slots[1] = m_SendLimiter.GetEvent();
        slots[2] = m_RecvLimiter.GetEvent();
    } else if (receive == 0) {
        slots[2] = m_RecvLimiter.GetEvent();
        if (!(wantsWrite && !writeReady))
            slots[0] = never;
        if (wantsWrite && writeReady)
            slots[0] = always;
    } else if (send == 0) {
        slots[1] = m_SendLimiter.GetEvent();
        if (!(mode & (eRead | eClose)) || readReady)
            slots[0] = never;
        if (wantsRead && readReady)
            slots[0] = always;
    } else {
        if ((wantsRead && readReady) || (wantsWrite && writeReady))
            slots[0] = always;
    }
}

CRukTcpSocket::EPeek CRukTcpSocket::PeekOneByte(int* code)
{
    char peek;
    const int got = plat::recv(m_Socket, &peek, 1, MSG_PEEK);
    if (got > 0)
        return ePeekData;
    if (got == 0)
        return ePeekClosed;
    *code = plat::WSAGetLastError();
    return *code == WSAEWOULDBLOCK ? ePeekNothing : ePeekFailed;
}

int CRukTcpSocket::TakeWakeEvents(int& mode, LONG& events, int* errors)
{
    if (!m_Listening && !(mode & eConnect))
        MakeUpEvents(mode, events, errors);
    const int reset = ResetAfterConnect(mode, events, errors);
    // Data waiting on a socket that does not read: its peek re-arms FD_READ, which would be
    // recorded again at once and end every wait. The selection drops read and close events
    // until the owner asks for reads again (SetFdMode selects them afresh then).
    if ((mode & eReadReady) && !(mode & eRead) && (m_NetworkEvents & FD_READ))
        CRukFdSockets::SelectEventsFor(this, mode);
    return reset;
}

void CRukTcpSocket::MakeUpEvents(int& mode, LONG& events, int* errors)
{
    if ((events & FD_WRITE) && errors[FD_WRITE_BIT] == 0) {
        mode |= eWriteReady;
    } else if (!(events & FD_WRITE) && (mode & eWrite) && (mode & eWriteReady)) {
        events |= FD_WRITE;
        errors[FD_WRITE_BIT] = 0;
    }
    if ((events & FD_READ) && errors[FD_READ_BIT] == 0)
        mode |= eReadReady;
    int code = 0;
    // A socket that watches for the close without reading learns of it, or of an error, here.
    if ((events & (FD_READ | FD_CLOSE)) && (mode & eClose) && !(mode & eRead) && errors[FD_READ_BIT] == 0) {
        const EPeek peek = PeekOneByte(&code);
        if (peek == ePeekClosed || peek == ePeekFailed) {
            events |= FD_READ;
            errors[FD_READ_BIT] = peek == ePeekClosed ? kRukWsaConnectionClosed : code;
        }
    }
    // A reader whose read event was recorded once and taken already may still have data waiting:
    // the readable mark says so. Recv keeps it exact, a read event that was taken without a
    // receive left it set, and a receive that leaves data behind makes Winsock record the event
    // again; so no peek is needed to find out (on Windows a peek is two system calls per wake).
    if (!(events & FD_READ) && (mode & eRead) && (mode & eReadReady)) {
        events |= FD_READ;
        errors[FD_READ_BIT] = 0;
    }
}

int CRukTcpSocket::ResetAfterConnect(int mode, LONG events, int* errors)
{
    // A connect whose outcome is a reset was made and reset before its outcome was read (a
    // reset during the handshake is a refusal): the connection is reported first, the reset
    // after it.
    const int code = errors[FD_CONNECT_BIT];
    if (!(events & FD_CONNECT) || !(mode & eConnect) || (code != WSAECONNRESET && code != WSAECONNABORTED))
        return 0;
    errors[FD_CONNECT_BIT] = 0;
    return code;
}

void CRukTcpSocket::SpeedUpClosePoll()
{
    const int64_t fast = CCloseTimer::kPollPeriod;
    if (m_CloseTimer.IsRunning() && m_CloseTimer.GetPeriod() > fast)
        m_CloseTimer.Start(fast, 1);
}

bool CRukTcpSocket::PollClose(bool read)
{
    int code = 0;
    switch (PeekOneByte(&code)) {
    case ePeekClosed:
        // End of stream with nothing left to read: the peer has closed, or reset the connection
        // where the system tells a reset as a close.
        m_CloseTimer.Stop();
        plat::WSASetLastError(ConfirmClose());
        ApplyChange(this, Notify_Error());
        return false;
    case ePeekFailed:
        // A reset or another failure: the peek's code is the error the owner sees.
        m_CloseTimer.Stop();
        plat::WSASetLastError(code);
        ApplyChange(this, Notify_Error());
        return false;
    case ePeekData: {
        if (!read || !(GetFdMode() & eRead))
            return false;
        const int64_t before = m_BytesReceived;
        ApplyChange(this, Notify_Read());
        return m_BytesReceived != before;
    }
    case ePeekNothing:
        break;
    }
    return false;
}

void CRukTcpSocket::StartClosePoll(CRukFdSockets* registry, bool readDelivered)
{
    m_CloseTimer.m_pOwner = this;
    m_CloseTimer.Attach(registry);
    m_CloseTimer.Start(readDelivered ? CCloseTimer::kPollPeriod : kCloseWithoutReadPeriod, 1);
}

int CRukTcpSocket::WriteStep(bool* again)
{
    const int64_t sentBefore = m_BytesSent;
    const int change = Notify_Write();
    // A socket that moved data and wants more is called again at once, unless its last send
    // would block: its next write event calls it then.
    *again = (change & eWrite) && m_BytesSent != sentBefore && !LastSendWouldBlock();
    return change;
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
