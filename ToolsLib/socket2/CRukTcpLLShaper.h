// CRukTcpLLShaper: a TCP connection's low-level shaper (its send or its receive limiter).
// Every TCP socket owns two. A limiter attached to a shaper node (CRukTcpShaper) gets a byte
// allowance from the shaper thread on every tick and a wake-up through its event; a limiter that
// is not attached limits nothing. In this program nothing attaches a limiter, so every question
// gets the unlimited answer.
// Thread rule: the owning socket's thread and the shaper thread both use a limiter, each holding
// the process-wide socket lock; whether it is attached may be read without it (AskAllowance and
// BookBytes do, so that an unlimited connection never takes the lock). Construction and
// destruction belong to the owner.
#pragma once

#include "threads/CRukDLink.h"

#include "plat_types.h"

#include <atomic>
#include <cstdint>

class CRukTcpShaper;
class CRukTcpSocket;

// The link (base class) places the limiter in its shaper node's list of connections.
class CRukTcpLLShaper : public CRukDLink {
public:
    // A detached limiter for `owner`, its wake event created signalled.
    explicit CRukTcpLLShaper(CRukTcpSocket* owner);
    // Detaches from the shaper node under the socket lock when attached, then closes the event.
    ~CRukTcpLLShaper();

    CRukTcpLLShaper(const CRukTcpLLShaper&) = delete;
    CRukTcpLLShaper& operator=(const CRukTcpLLShaper&) = delete;

    // Whether a shaper node limits this connection. Caller holds the socket lock.
    bool IsAttached() const { return m_Shaper != nullptr; }
    // Attaches the limiter to a shaper node, or detaches it (null). Caller holds the socket lock.
    void SetShaper(CRukTcpShaper* node);
    // GetAllowance for a caller without the socket lock: takes it only while a shaper node is
    // attached; `max` at once otherwise. Any thread.
    int AskAllowance(int max);
    // AddBytes for a caller without the socket lock: takes it only while a shaper node is
    // attached, since only then is anything booked. Any thread.
    void BookBytes(int count);
    // How many of `max` bytes may pass now: `max` when not attached, otherwise what is left of
    // this tick's allowance. A limiter that grants nothing resets its event, so a wait on it
    // lasts until the shaper's next tick sets it again, and notes that it held the connection
    // back. Caller holds the socket lock.
    int GetAllowance(int max);
    // Books bytes that passed: the tick's count here and at the node and its ancestors, and the
    // allowance. Caller holds the socket lock.
    void AddBytes(int count);
    // The manual-reset event the shaper sets to let a limited connection try again; the registry
    // waits on it while the limiter grants nothing.
    HANDLE GetEvent() const { return m_hEvent; }
    // The socket that owns this limiter.
    CRukTcpSocket* GetOwner() const { return m_pOwner; }
    // The allowance ceiling of one tick: a fifth of the speed limit, at least 1; no ceiling
    // (2147483647) without a limit.
    double TickCeiling() const;

    // The shaper node this limiter is attached to; null when not attached. Set with SetShaper.
    // Socket lock.
    CRukTcpShaper* m_Shaper;

private:
    // Whether m_Shaper is set: written with it under the socket lock, read by any thread without
    // the lock. A connection attached or detached during a send may have that send go unlimited,
    // or booked, once; the next one sees the change.
    std::atomic<bool> m_Attached;
    // The socket that owns this limiter; fixed at construction.
    CRukTcpSocket* m_pOwner;
    // Manual-reset event, created signalled; set by the shaper for a wake-up.
    HANDLE m_hEvent;

public:
    // Speed limit of this connection in bytes per second; -1 means none. Socket lock.
    int32_t m_MaxSpeedLimit;
    // Bytes that passed in the current tick, the current second and the last full second.
    // Socket lock.
    int32_t m_BytesThisTick;
    int32_t m_BytesThisSecond;
    int32_t m_BytesLastSecond;
    // Share of the node's budget relative to the node's other connections and children.
    double m_Weight;
    // Bytes that may still pass in this tick (2147483647 while detached). Socket lock.
    int32_t m_Allowance;
    // The allowance the last tick granted. Shaper thread, socket lock.
    int32_t m_LastGrant;
    // Unused (always 2147483647): room for a per-connection burst limit.
    int32_t m_BurstLimit;
    // The connection's ceiling in the current distribution. Shaper thread, socket lock.
    double m_Max;
    // Working shares of the current distribution: what the passes hand over now, what the
    // connection already holds, and the fraction of a byte carried into the next tick.
    double m_Available;
    double m_Reserved;
    double m_Carry;
    // Distribution flags: takes no more in this tick; its allowance is final.
    uint8_t m_bFullFilled;
    uint8_t m_bFinished;
    // Set when the allowance held the connection back since the last tick (it found none left).
    uint8_t m_bLimited;
};
