// The socket object model: CRukFdSocket and CRukSocket, and the fd-mode flags.
// A socket owns one descriptor and one socket event, belongs to one registry (CRukFdSockets) for
// its whole life and is driven by the registry's callbacks; each callback returns a change word
// that says which events the socket wants next.
// Thread rule: a registered socket is used only by its registry's socket thread; before that
// thread starts, by the thread that builds it.
#pragma once

#include "Errors/CRukEnum.h"

#include "plat_types.h"

#include <cstdint>

class CRukFdSockets;
class CRukTcpSocket;

// fd-mode flags. A mode keeps flags 0-4 and 16-17; a change word sets the flags in its low bits
// and clears those of bits 8-12 and 24-28 (each the flag's bit shifted left by 8).
enum : int {
    // Deliver read events (accept events for a listening socket).
    eRead = 0x1,
    // Deliver write events.
    eWrite = 0x2,
    // Watch read and close events even while not reading, to notice a close or an error.
    eClose = 0x4,
    // A connect is in progress: only the connect event is selected.
    eConnect = 0x8,
    // The socket takes part in no wait and no dispatch.
    eSuspend = 0x10,
    // Data is known to be waiting (the readable mark).
    eReadReady = 0x10000,
    // The socket is known to be writable.
    eWriteReady = 0x20000,
    // Read, write and close events.
    eAll = 7,
    // Change word that clears eRead.
    eDisableRead = 0x100,
    // Change word that clears eWrite.
    eDisableWrite = 0x200,
};

// Applies a change word to a mode: (old | change) without the flags the word clears, and without
// the clearing bits themselves. A word that both sets and clears a flag leaves it clear.
inline int ApplyFdModeChange(int oldMode, int change)
{
    uint32_t c = (uint32_t)change;
    uint32_t result = ((uint32_t)oldMode | c) & ~((c >> 8) & 0x1F001Fu) & 0xE0FFE0FFu;
    return (int)result;
}

// The part of a socket the registry bookkeeping works on: its registry, event and mode copies.
class CRukFdSocket : public CRukEnum {
public:
    // The fd-mode flags, also reachable as members of every socket class.
    static constexpr int eRead = ::eRead;
    static constexpr int eWrite = ::eWrite;
    static constexpr int eClose = ::eClose;
    static constexpr int eConnect = ::eConnect;
    static constexpr int eSuspend = ::eSuspend;
    static constexpr int eReadReady = ::eReadReady;
    static constexpr int eWriteReady = ::eWriteReady;
    static constexpr int eAll = ::eAll;
    static constexpr int eDisableRead = ::eDisableRead;
    static constexpr int eDisableWrite = ::eDisableWrite;
    // Number of time stamp slots.
    static constexpr int kTimeStamps = 11;

    // Stores the registry, the creation time and a fresh socket event; stamps slot 0.
    explicit CRukFdSocket(CRukFdSockets* registry);
    // Closes the socket event.
    ~CRukFdSocket() override;

    CRukFdSocket(const CRukFdSocket&) = delete;
    CRukFdSocket& operator=(const CRukFdSocket&) = delete;

    // Applies a change word to this socket's mode; a bare fd socket has no table entry, so the
    // change goes nowhere here. CRukSocket passes it to the registry.
    virtual bool SetFdMode(int change);

    // Stores GetAbsTime() in time stamp slot index (0-10) and returns it; -1 for any other index.
    int64_t SetTimeStamp(int index);

    // The registry this socket belongs to, fixed at construction. Socket thread.
    CRukFdSockets* m_pSockets;
    // Wall-clock construction time, microseconds since 1970. Read-only after construction.
    int64_t m_Created;
    // Absolute times (GetAbsTime), -1 for never: 0 construction, 1 connected, 2 last receive,
    // 3 last send. Socket thread.
    int64_t m_TimeStamps[kTimeStamps];
    // The socket's copy of the mode the registry keeps; -1 until first set. Socket thread.
    int m_FdMode;
    // The socket event that Winsock signals. Created and closed by this object.
    WSAEVENT m_hEvent;
    // The FD_* mask last given to WSAEventSelect; -1 forces the next selection. Socket thread.
    int m_NetworkEvents;
    // Non-zero for a listening TCP socket, whose read interest means accept events.
    int m_Listening;
};

// The base of every socket kind: a descriptor plus the callbacks the registry calls.
class CRukSocket : public CRukFdSocket {
public:
    // Creates the descriptor with socket(family, type, protocol); raises "socket ()" without a
    // socket on failure. Does not register the socket: derived constructors call AddSocket.
    CRukSocket(CRukFdSockets* registry, int family, int type, int protocol);
    // Takes over a descriptor made elsewhere (an accepted connection) of the given family; the
    // object closes it. Does not register the socket.
    CRukSocket(CRukFdSockets* registry, SOCKET adopted, int family);
    // Leaves the registry's table (without touching the event selection), closes the
    // descriptor, then the event.
    ~CRukSocket() override;

    // Passes the change word to the registry's SetFdMode for this socket.
    bool SetFdMode(int change) override;
    // Slot 2: reserved, does nothing.
    virtual void Reserved2();
    // Slot 3: takes the object out of the pointer (leaving null) and, if there was one, calls its
    // slot 1.
    virtual void Reserved3(CRukEnum*& p);
    // Read event (accept event for a listening socket); default: stop read events.
    virtual int Notify_Read();
    // Write event; default: stop write events.
    virtual int Notify_Write();
    // Error event, the code being the thread's last socket error; default: ends the socket with
    // "Some socket error occured".
    virtual int Notify_Error();
    // Slot 7: reserved, returns 0.
    virtual int Reserved7();
    // An IPv4 connection completed; default: all events.
    virtual int Notify_Connected(uint32_t ipv4HostOrder, uint16_t port, const char* text);
    // Slot 9: reserved, returns 0.
    virtual int Reserved9();
    // An IPv6 connection completed; default: all events.
    virtual int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text);
    // Slot 11: reserved, returns 0.
    virtual int Reserved11();
    // Called by RaiseError with its text just before it throws; default does nothing.
    virtual int OnRaise(const char* text);
    // The name used in error texts; null by default.
    virtual const char* GetDescription();

    // The mode the registry holds for this socket; 0 when not registered.
    int GetFdMode();
    // The local port the socket is bound to (the one the system chose for a bind to port 0);
    // 0 when it is not bound or the system cannot tell.
    uint16_t LocalPort() const;
    // Throws XTOOSockErr carrying this socket (which the error then owns), after OnRaise(text).
    [[noreturn]] void RaiseError(const char* text);
    // Throws XTOOSockErr with this socket's description but without the socket.
    [[noreturn]] void RaiseNamedError(const char* text);

    // The descriptor; INVALID_SOCKET until socket() succeeded. Socket thread.
    SOCKET m_Socket;
    // The address family given to the constructor; -1 before. Read-only after construction.
    int m_Family;
    // This object as a TCP socket, or null for every other kind; set by CRukTcpSocket's
    // constructor, cleared first by the destructor. Read-only otherwise.
    CRukTcpSocket* m_pTcp;
};
