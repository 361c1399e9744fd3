// The TCP echo receiver.
#include "tools/CMyTcpReceiver.h"

#include "console/StdOutPrintf.h"
#include "tools/MyDatagramTools.h"
#include "report/CMySummaryText.h"
#include "tools/MyDatagramTools.h"

#include "Errors/XTOOErrors.h"
#include "socket2/CRukFdSockets.h"

#include "platform/plat.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Receives and sends a connection does in one callback at most, so that one busy connection
// leaves the others, and the timers, their turn.
const int kRoundsPerEvent = 4;
// Connections one accept event takes at most, for the same reason.
const int kAcceptsPerEvent = 16;

// The IPv4 address in an IPv4-mapped IPv6 address (host order).
uint32_t MappedIPv4(const uint8_t* peer)
{
    return uint32_t(peer[12]) << 24 | uint32_t(peer[13]) << 16 | uint32_t(peer[14]) << 8 | uint32_t(peer[15]);
}

}  // namespace

// ---- The receiver ---------------------------------------------------------------------------

CMyTcpRecv::CMyTcpRecv(const SMyToolContext<CMyTcpReceiveSummary>& context, uint32_t ipv4, uint16_t port, bool discard)
    : CRukTcpListener(context.m_pRegistry, ipv4, port), m_bDiscard(discard), m_StatTimer(context.m_pRegistry, this, 1)
{
    m_pSummary = context.m_pRecord;
    Start();
}

CMyTcpRecv::CMyTcpRecv(const SMyToolContext<CMyTcpReceiveSummary>& context, const uint8_t* ipv6, uint16_t port,
                       bool discard)
    : CRukTcpListener(context.m_pRegistry, ipv6, port), m_bDiscard(discard), m_StatTimer(context.m_pRegistry, this, 1)
{
    m_pSummary = context.m_pRecord;
    Start();
}

void CMyTcpRecv::Start()
{
    m_StatTimer.Start(kHalfSecond, 1);
}

CMyTcpRecv::~CMyTcpRecv()
{
    while (CMyTcpRecvConnection* connection = m_Connections.First()) {
        CRukDList<CMyTcpRecvConnection>::Unlink(connection);
        connection->ForgetOwner();
    }
    while (m_FreeCount > 0)
        delete[] m_FreeRings[--m_FreeCount];
}

char* CMyTcpRecv::TakeRing()
{
    if (m_FreeCount > 0)
        return m_FreeRings[--m_FreeCount];
    return new (std::nothrow) char[CMyTcpRecvConnection::kBufferBytes];
}

void CMyTcpRecv::GiveRing(char* ring)
{
    if (m_FreeCount < kFreeRings)
        m_FreeRings[m_FreeCount++] = ring;
    else
        delete[] ring;
}

CRukString CMyTcpRecv::LineAddress(const uint8_t* peer, uint16_t port) const
{
    if (GetFamily() == AF_INET)
        return CRukString::Formatted("%I:%d", MappedIPv4(peer), int(port));
    return CRukString::Formatted("%J:%d", peer, int(port));
}

int CMyTcpRecv::Notify_Read()
{
    for (int i = 0; i < kAcceptsPerEvent; ++i) {
        // Every connection takes a place in the registry, which serves a fixed number of
        // sockets. While it is full, accept events stop and further connections wait in the
        // system's queue (their connect has succeeded; their data waits) until one ends.
        if (m_pSockets->GetSocketCount() >= CRukFdSockets::kMaxSockets) {
            m_bPaused = true;
            if (!m_bToldFull) {
                m_bToldFull = true;
                fprintf(stderr,
                        "note: TCP receiver: %d connections at once are the most it serves; further connections "
                        "wait until one ends\n",
                        int(m_Connections.Count()));
            }
            return eDisableRead;
        }
        if (!AcceptOne())
            break;
    }
    return eRead;
}

bool CMyTcpRecv::AcceptOne()
{
    uint8_t peer[16];
    uint16_t port = 0;
    int code = 0;
    const SOCKET accepted = Accept(peer, &port, &code);
    if (accepted == INVALID_SOCKET) {
        // A connection reset before it was taken is gone; anything but "none waiting" is worth
        // another try, which the next accept event makes.
        return code == WSAECONNRESET || code == WSAECONNABORTED;
    }
    const int64_t number = ++m_Accepted;
    try {
        CMyTcpRecvConnection* connection = new CMyTcpRecvConnection(this, accepted, number, peer, port);
        m_Connections.AddAtEnd(connection);
        StdOutPrintf("Accepted#%D: from %S\n", number, &connection->PeerLine());
    } catch (XTOOSockErr& error) {
        // The descriptor was closed with the half-built connection; its peer sees the close.
        const CRukString from = LineAddress(peer, port);
        fprintf(stderr, "Error: TCP receiver: connection #%lld from %s closed at once: %s\n", (long long)number,
                from.Text(), error.GetText());
    }
    return true;
}

int CMyTcpRecv::Notify_Write()
{
    return eDisableWrite;
}

void CMyTcpRecv::ConnectionGone(CMyTcpRecvConnection* connection)
{
    CRukDList<CMyTcpRecvConnection>::Unlink(connection);
    if (m_bPaused) {
        m_bPaused = false;
        SetFdMode(eRead);
    }
}

void CMyTcpRecv::OnTimer(int number)
{
    if (m_Accepted == m_PrintedAccepted && m_BytesReceived == m_PrintedBytes)
        return;
    StdOutPrintf("%,D connections, %,D bytes received\n", m_Accepted, m_BytesReceived);
    m_PrintedAccepted = m_Accepted;
    m_PrintedBytes = m_BytesReceived;
}

// ---- One connection -------------------------------------------------------------------------

CMyTcpRecvConnection::CMyTcpRecvConnection(CMyTcpRecv* owner, SOCKET accepted, int64_t number, const uint8_t* peer,
                                           uint16_t port)
    : CRukTcpSocket(owner->m_pSockets, accepted, owner->GetFamily()),
      m_pOwner(owner),
      m_pSummary(owner->GetSummary()),
      m_Number(number),
      m_bDiscard(owner->IsDiscarding()),
      m_PeerLine(owner->LineAddress(peer, port)),
      m_OpenedAt(CMyToolSummary::Now())
{
    m_PeerSummary = owner->GetFamily() == AF_INET ? CMySummaryText::Endpoint(MappedIPv4(peer), port)
                                                  : CMySummaryText::Endpoint(peer, port);
    m_pSockets->AddSocket(this);
}

CMyTcpRecvConnection::~CMyTcpRecvConnection()
{
    const int64_t endedAt = m_End == CMyTcpReceiveSummary::eOpen ? CMyToolSummary::Now() : m_EndedAt;
    m_pSummary->Ended(m_Number, m_PeerSummary, m_Received, m_Echoed, m_End, m_EndCode, m_OpenedAt, endedAt);
    if (m_pOwner != nullptr) {
        if (m_pBuffer != nullptr)
            m_pOwner->GiveRing(m_pBuffer);
        m_pOwner->ConnectionGone(this);
    } else {
        delete[] m_pBuffer;
    }
}

void CMyTcpRecvConnection::NeedRing()
{
    if (m_pBuffer != nullptr)
        return;
    m_pBuffer = m_pOwner != nullptr ? m_pOwner->TakeRing() : new (std::nothrow) char[kBufferBytes];
    if (m_pBuffer == nullptr) {
        plat::WSASetLastError(WSAENOBUFS);
        RaiseError("Memory allocation error");
    }
}

void CMyTcpRecvConnection::ReleaseRingIfEmpty()
{
    if (m_pBuffer == nullptr || m_Count > 0)
        return;
    if (m_pOwner != nullptr)
        m_pOwner->GiveRing(m_pBuffer);
    else
        delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_Head = 0;
}

void CMyTcpRecvConnection::ReceiveSome()
{
    if (m_bPeerDone || m_Count >= kBufferBytes)
        return;
    NeedRing();
    for (int round = 0; round < kRoundsPerEvent && !m_bPeerDone && m_Count < kBufferBytes; ++round) {
        const int32_t tail = (m_Head + m_Count) % kBufferBytes;
        const int32_t room = tail >= m_Head ? kBufferBytes - tail : m_Head - tail;
        const int got = Recv(m_pBuffer + tail, room);
        if (got < 0) {
            m_bPeerDone = true;
            return;
        }
        if (got == 0)
            return;
        // A sink keeps nothing: the next receive overwrites what this one took.
        if (!m_bDiscard)
            m_Count += got;
        m_Received += got;
        if (m_pOwner != nullptr)
            m_pOwner->Received(got);
    }
}

void CMyTcpRecvConnection::EchoSome()
{
    for (int round = 0; round < kRoundsPerEvent && m_Count > 0; ++round) {
        const int32_t part = m_Count < kBufferBytes - m_Head ? m_Count : kBufferBytes - m_Head;
        const int sent = Send(m_pBuffer + m_Head, part);
        if (sent <= 0)
            return;
        m_Head = (m_Head + sent) % kBufferBytes;
        m_Count -= sent;
        m_Echoed += sent;
        if (m_Count == 0)
            m_Head = 0;
    }
}

int CMyTcpRecvConnection::Next()
{
    ReleaseRingIfEmpty();
    if (m_bPeerDone && m_Count == 0) {
        // Everything the peer sent is echoed: the echo ends as the peer's data did, and with
        // both directions done the connection is over. Closing it now loses nothing: the
        // system still delivers what it holds, and the peer sends no more.
        ShutdownSending();
        Report(CMyTcpReceiveSummary::eClosed, 0);
        RaiseSockClose(this);
    }
    const bool read = !m_bPeerDone && m_Count < kBufferBytes;
    return eClose | (read ? eRead : eDisableRead) | (m_Count > 0 ? eWrite : eDisableWrite);
}

int CMyTcpRecvConnection::Notify_Read()
{
    ReceiveSome();
    EchoSome();
    return Next();
}

int CMyTcpRecvConnection::Notify_Write()
{
    EchoSome();
    return Next();
}

int CMyTcpRecvConnection::Notify_Error()
{
    const int code = plat::WSAGetLastError();
    if (code == kRukWsaConnectionClosed) {
        // The peer's half-close, seen while the connection was not reading: all it sent has
        // been received.
        m_bPeerDone = true;
        return Next();
    }
    Report(CMyTcpReceiveSummary::EndOf(code), code);
    RaiseSockClose(this);
}

int CMyTcpRecvConnection::OnRaise(const char* text)
{
    const int code = plat::WSAGetLastError();
    Report(CMyTcpReceiveSummary::EndOf(code), code);
    return 0;
}

void CMyTcpRecvConnection::Report(CMyTcpReceiveSummary::EEnd end, int32_t code)
{
    if (m_bReported)
        return;
    m_bReported = true;
    m_End = end;
    m_EndCode = code;
    m_EndedAt = CMyToolSummary::Now();
    if (end == CMyTcpReceiveSummary::eClosed) {
        StdOutPrintf("Closed#%D: from %S: %,D bytes received, %,D bytes echoed\n", m_Number, &m_PeerLine, m_Received,
                     m_Echoed);
        return;
    }
    const CRukString how = CMyTcpReceiveSummary::EndText(end, code, false);
    StdOutPrintf("Closed#%D: from %S: %,D bytes received, %,D bytes echoed, %S\n", m_Number, &m_PeerLine, m_Received,
                 m_Echoed, &how);
}

// ---- Arguments and creation -----------------------------------------------------------------

void ReadTcpReceiverArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args)
{
    reader.ReadEndpointTool(args, false);
}

void CreateTcpReceiver(const SMyRunContext& run, const SMyEndpointArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    // Unlike the UDP receiver, the IPv4 TCP receiver listens on the address given only.
    const CRukString where =
        args.m_ipv6 ? CMySummaryText::Endpoint(args.m_ip6, port) : CMySummaryText::Endpoint(args.m_ip, port);
    CMyTcpRecv* receiver =
        run.MakeTool(new CMyTcpReceiveSummary(where), [&](const SMyToolContext<CMyTcpReceiveSummary>& context) {
            const bool discard = run.m_pOptions->m_discard;
            return args.m_ipv6 ? new CMyTcpRecv(context, args.m_ip6, port, discard)
                               : new CMyTcpRecv(context, args.m_ip, port, discard);
        });
    if (args.m_ipv6)
        StdOutPrintf("TCP receiver is created on %J:%d\n", args.m_ip6, args.m_port);
    else
        StdOutPrintf("TCP receiver is created on %I:%d\n", args.m_ip, args.m_port);
    ShowChosenPort("TCP receiver", port, *receiver);
}
