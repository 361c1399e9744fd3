// CRukTcpLLShaper: a TCP connection's low-level shaper (its send or its receive limiter).
// Every TCP socket owns two. A limiter that is attached to a shaper node (CRukTcpShaper) gets a
// byte budget from the shaper thread and a wake-up through its event; a limiter that is not
// attached limits nothing. In this program no limiter is ever attached, so every question gets
// the unlimited answer.
// Thread rule: the owning socket's thread and the shaper thread both look at a limiter; both hold
// the process-wide socket lock while they do. Construction and destruction belong to the owner.
#pragma once

#include "threads/CRukDLink.h"

#include "plat_types.h"

#include <cstdint>

class CRukTcpShaper;
class CRukTcpSocket;

class CRukTcpLLShaper {
public:
    // Builds a detached limiter for the given socket, with its wake event created signalled.
    explicit CRukTcpLLShaper(CRukTcpSocket* owner);
    // Detaches from the shaper node under the socket lock when attached, then closes the event.
    ~CRukTcpLLShaper();

    CRukTcpLLShaper(const CRukTcpLLShaper&) = delete;
    CRukTcpLLShaper& operator=(const CRukTcpLLShaper&) = delete;

    // Whether a shaper node limits this connection. Caller holds the socket lock.
    bool IsAttached() const { return m_Shaper != nullptr; }
    // How many of max bytes may pass now: max when not attached, otherwise what is left of this
    // tick's budget (0 stops the transfer until the event is set again). Caller holds the
    // socket lock.
    int GetAllowance(int max) const;
    // Books bytes that passed into the counters of the tick and of the second. Caller holds the
    // socket lock.
    void AddBytes(int count);
    // The manual-reset event the shaper sets to let a limited connection try again; the registry
    // waits on it while the limiter grants nothing.
    HANDLE GetEvent() const { return m_hEvent; }
    // The socket that owns this limiter.
    CRukTcpSocket* GetOwner() const { return m_pOwner; }

    // Place in the shaper node's list of connections; unlinked while detached. Socket lock.
    CRukDLink m_Link;
    // The shaper node this limiter is attached to; null when not attached. Socket lock.
    CRukTcpShaper* m_Shaper;

private:
    // The socket that owns this limiter; fixed at construction.
    CRukTcpSocket* m_pOwner;
    // Manual-reset event, created signalled; set by the shaper for a wake-up.
    HANDLE m_hEvent;

public:
    // Speed limit of this connection in bytes per second; -1 means none. Socket lock.
    int32_t m_MaxSpeedLimit;
    // Bytes that passed in the current tick. Socket lock.
    int32_t m_BytesThisTick;
    // Bytes that passed in the current second. Socket lock.
    int32_t m_BytesThisSecond;
    // Bytes that passed in the last full second. Socket lock.
    int32_t m_BytesLastSecond;
    // Share of the node's budget relative to the node's other connections. Socket lock.
    double m_Weight;
    // Budget limits of the distribution (bytes per tick); 2147483647 means no limit. Socket lock.
    int32_t m_Limit1;
    int32_t m_Limit2;
    int32_t m_Limit3;
    // Budget limit of the distribution as a fraction; 2147483647.0 means no limit. Socket lock.
    double m_LimitD;
    // Working shares of the current distribution round; written by the shaper thread.
    double m_Share;
    double m_ShareLeft;
    // The bytes this tick may still pass; written by the shaper thread, read by the owner.
    double m_Available;
    // Distribution flags of the current round; written by the shaper thread.
    uint8_t m_Satisfied;
    uint8_t m_Waiting;
};
