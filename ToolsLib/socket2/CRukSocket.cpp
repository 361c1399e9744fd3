#include "socket2/CRukSocket.h"

#include "Errors/XTOOSockErr.h"
#include "socket2/CRukFdSockets.h"
#include "threads/RukClock.h"

#include "platform/plat.h"

#include <cstdio>

namespace {

// Wall-clock microseconds since 1970, read from the system time directly.
int64_t WallClockMicroseconds()
{
    FILETIME ft;
    plat::GetSystemTimeAsFileTime(&ft);
    uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    // 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
    int64_t since1970 = (int64_t)(ticks - 116444736000000000ull);
    // Ten intervals make a microsecond: 116444736010000000 ticks leave 10000000, which gives
    // 1000000, one second into 1970.
    return since1970 / 10;
}

}  // namespace

CRukFdSocket::CRukFdSocket(CRukFdSockets* registry)
    : m_pSockets(registry),
      m_Created(WallClockMicroseconds()),
      m_FdMode(-1),
      m_hEvent(plat::WSACreateEvent()),
      m_NetworkEvents(0),
      m_Listening(0)
{
    for (int i = 0; i < kTimeStamps; ++i)
        m_TimeStamps[i] = -1;
    SetTimeStamp(0);
}

CRukFdSocket::~CRukFdSocket()
{
    if (m_hEvent != WSA_INVALID_EVENT)
        plat::WSACloseEvent(m_hEvent);
    m_hEvent = WSA_INVALID_EVENT;
}

bool CRukFdSocket::SetFdMode(int change)
{
    return true;
}

int64_t CRukFdSocket::SetTimeStamp(int index)
{
    // The unsigned cast turns a negative index into a huge one, so one comparison rejects both -1
    // and 11.
    if ((unsigned)index >= (unsigned)kTimeStamps)
        return -1;
    int64_t now = GetAbsTime();
    m_TimeStamps[index] = now;
    return now;
}

CRukSocket::CRukSocket(CRukFdSockets* registry, int family, int type, int protocol)
    : CRukFdSocket(registry), m_Socket(INVALID_SOCKET), m_Family(-1), m_pTcp(nullptr)
{
    m_Socket = plat::socket(family, type, protocol);
    // Throwing here skips this class's destructor; the base destructor still closes the event. The
    // error must not carry the socket, whose construction has failed.
    if (m_Socket == INVALID_SOCKET)
        RaiseNamedError("socket ()");
    m_Family = family;
}

CRukSocket::CRukSocket(CRukFdSockets* registry, SOCKET adopted, int family)
    : CRukFdSocket(registry), m_Socket(adopted), m_Family(family), m_pTcp(nullptr)
{
}

CRukSocket::~CRukSocket()
{
    m_pTcp = nullptr;
    if (g_SockTraceLevel > 200) {
        printf("%p: RemoveSocket %p%s\n", (void*)m_pSockets, (void*)this, " from destructor");
        fflush(stdout);
    }
    // RemoveSocket stands first in the condition so that it runs at any trace level, and before
    // closesocket, while the descriptor is still valid.
    if (m_pSockets && m_pSockets->RemoveSocket(this) && g_SockTraceLevel > 200) {
        printf("SOCKET=%d \n", (int)m_Socket);
        fflush(stdout);
    }
    if (m_Socket != INVALID_SOCKET)
        plat::closesocket(m_Socket);
    m_Socket = INVALID_SOCKET;
}

bool CRukSocket::SetFdMode(int change)
{
    if (m_pSockets)
        return m_pSockets->SetFdMode(this, change);
    return true;
}

void CRukSocket::Reserved2() {}

void CRukSocket::Reserved3(CRukEnum*& p)
{
    CRukEnum* object = p;
    p = nullptr;
    if (CRukFdSocket* socket = dynamic_cast<CRukFdSocket*>(object))
        socket->SetFdMode(0);
}

int CRukSocket::Notify_Read()
{
    // As a change word this clears eRead alone: mode 7 becomes 6, leaving write and close interest
    // in place.
    return eDisableRead;
}

int CRukSocket::Notify_Write()
{
    return eDisableWrite;
}

int CRukSocket::Notify_Error()
{
    RaiseError("Some socket error occured");
}

int CRukSocket::Reserved7()
{
    return 0;
}

int CRukSocket::Notify_Connected(uint32_t ipv4HostOrder, uint16_t port, const char* text)
{
    return eAll;
}

int CRukSocket::Reserved9()
{
    return 0;
}

int CRukSocket::Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text)
{
    return eAll;
}

int CRukSocket::Reserved11()
{
    return 0;
}

int CRukSocket::OnRaise(const char* text)
{
    return 0;
}

const char* CRukSocket::GetDescription()
{
    return nullptr;
}

uint16_t CRukSocket::LocalPort() const
{
    // Room for either family; the port is at the same place in both records, in network order.
    sockaddr_in6 record;
    int length = sizeof record;
    if (m_Socket == INVALID_SOCKET || plat::getsockname(m_Socket, (sockaddr*)&record, &length) != 0)
        return 0;
    const uint8_t* port = (const uint8_t*)&record.sin6_port;
    return uint16_t(port[0] << 8 | port[1]);
}

int CRukSocket::GetFdMode()
{
    return m_pSockets ? m_pSockets->GetFdMode(this) : 0;
}

void CRukSocket::RaiseError(const char* text)
{
    // The failing call's code is taken before OnRaise runs, so that whatever OnRaise does cannot
    // change the code the error reports.
    int code = plat::WSAGetLastError();
    // Virtual, so a derived socket can react while it is still whole, before the error takes it
    // over.
    OnRaise(text);
    throw XTOOSockErr(text, this, GetDescription(), code);
}

void CRukSocket::RaiseNamedError(const char* text)
{
    throw XTOOSockErr(text, nullptr, GetDescription(), -1);
}
