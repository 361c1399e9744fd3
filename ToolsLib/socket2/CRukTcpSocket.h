// CRukTcpSocket: the library's stream socket, always IPv6 and dual stack (IPv4 servers are
// reached through their IPv4-mapped addresses). It connects asynchronously to a host
// given as text or as an address, counts the bytes it moves, keeps the registry's readable and
// writable marks in Send and Recv, and notices a peer's close (in the wake that records it, with
// its close timer as the fallback) even while the owner is not reading. A subclass registers it (AddSocket) before connecting and
// receives Notify_Connected6, Notify_Read, Notify_Write and Notify_Error.
// Thread rule: the constructor and Connect(text) run on the thread that builds the socket, before
// its registry's socket thread starts; everything else runs on that socket thread. Send and Recv
// hold the process-wide socket lock only while they look at their limiters, never during the
// system call.
#pragma once

#include "socket2/CRukSocket.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukTcpLLShaper.h"
#include "socket2/RukResolve.h"

#include "plat_types.h"

#include <cstdint>

class CRukConnectionInTimeCharacteristics;
class CRukTcpShaper;

class CRukTcpSocket : public CRukSocket {
public:
    // Period of the first close poll after FD_CLOSE when no read was delivered in the same wake,
    // in microseconds.
    static const int64_t kCloseWithoutReadPeriod = 200000;

    // The value with which the registry calls ConnectAgain when a connect attempt has completed;
    // any other value is ignored.
    static const int kConnectCompleted = 100;

    // The timer that polls a connection after FD_CLOSE until the close is seen: a one-byte peek
    // that finds the end reports kRukWsaConnectionClosed (9999) through the owner's Notify_Error.
    class CCloseTimer : public CRukSocketTimer {
    public:
        // The period of the poll, in microseconds, while the socket still reads.
        static const int64_t kPollPeriod = 2000;

        // Detached, stopped, period kPollPeriod, no owner. The registry attaches it.
        CCloseTimer();
        // Peeks one byte on the owner's descriptor and reports what it finds (see the .cpp).
        void OnTimer() override;

        // The socket polled; null until the registry first starts the timer. Socket thread.
        CRukTcpSocket* m_pOwner;
    };

    // Number of traffic series (bytes sent, bytes received, twice) and of time scales.
    static const int kTrafficSeries = 4;
    static const int kTrafficScales = 4;

    // Creates the IPv6 stream descriptor ("socket ()"), sets SO_KEEPALIVE (failure: "setsockopt ()"
    // without the socket, which is destroyed) and TCP_NODELAY (failure ignored). Not registered.
    explicit CRukTcpSocket(CRukFdSockets* registry);
    // Takes over an accepted connection's descriptor of the given family (AF_INET or AF_INET6)
    // and sets keepalive and no-delay on it as on a connecting socket. Not registered; already
    // connected (connection time stamped).
    CRukTcpSocket(CRukFdSockets* registry, SOCKET accepted, int family);
    // Deletes the statistics, tears down the receive and then the send limiter, leaves the timer
    // heap with the close timer, then leaves the registry and closes the descriptor.
    ~CRukTcpSocket() override;

    // Connects to "Server[:Port]" (default port 80): selects the connect event only, resolves the
    // text to every address of the host (XTOOSockDnsErr when it has none; IPv6 addresses first,
    // then IPv4 ones) and starts connecting to the first. An address that fails at once is
    // passed over; when all do, the last one's error is raised. Returns 1.
    int Connect(const char* text);
    // The connect to the current address failed with code: starts connecting to the next address
    // of the host (on a fresh descriptor) and returns 0, or returns the code that ends the
    // connect when no address is left (the last one's). The owner calls it from Notify_Error
    // while the socket still connects.
    int ConnectNextAddress(int code);
    // The addresses a connect by text has tried so far, with the error each ended with, and its
    // port.
    int GetTriedCount() const { return m_Tried; }
    const uint8_t* GetTriedAddress(int index) const { return m_Addresses.m_Address[index]; }
    int GetTriedError(int index) const { return m_TriedErrors[index]; }
    uint16_t GetConnectPort() const { return m_ConnectPort; }
    // Starts a connection to a 16-byte IPv6 address and a port: 0 when connected at once, 2 while
    // in progress (FD_CONNECT reports the end). Raises "connect (%s, %d)" or
    // "Connect() on not IPv6 socket called" without the socket.
    int Connect(const uint8_t* ipv6, uint16_t port);
    // The connect completion the registry calls on FD_CONNECT with 100: clears eConnect, stamps
    // the connection time and returns what Notify_Connected6 returns. Other values do nothing
    // and return 0.
    int ConnectAgain(int value);
    // Sends up to length bytes. Returns the count taken; 0 when none could be taken now (a
    // registered socket) or length <= 0; -1 when the send would block on an unregistered socket.
    // Raises "send ()" carrying the socket on any other failure.
    int Send(const void* data, int length);
    // Whether the last Send found the socket unable to take more (WSAEWOULDBLOCK): a write event
    // follows once it can, so nothing else needs to wake the thread for it.
    bool LastSendWouldBlock() const { return m_SendWouldBlock != 0; }
    // Receives up to size bytes. Returns the count; 0 for size <= 0 or when nothing can be read
    // now (WSAEWOULDBLOCK); -1 when the peer has closed. Raises "recv ()" carrying the socket on
    // any other failure. The readable mark stays set after a receive that filled the buffer and
    // is cleared after one that did not: a reader that wants everything receives until 0.
    int Recv(void* buffer, int size);

    // Shuts the sending side down: the peer sees the end of the stream once everything sent
    // before has arrived, and receiving goes on. Raises "shutdown ()" carrying the socket when
    // the connection has failed.
    void ShutdownSending();
    // What the end of the stream that a receive or a peek has just found really is:
    // kRukWsaConnectionClosed for the peer's orderly close, or the error of a reset that the
    // system reported as a close (the socket's pending error, or what a send of no bytes
    // finds).
    int ConfirmClose();

    // Slot 14: the shaper's once-a-second notice for a shaped connection; does nothing here.
    virtual void OnShaperNotice(CRukTcpShaper* node);
    // Slot 15: zeroes the byte counters, sets both last-interval values to value - 1 and refills
    // the statistics from series 0.
    virtual void ResetTraffic(uint8_t value);
    // Slot 16: takes the bytes since the last sample as the last-interval values and, when
    // statistics exist, samples every series (each 60th second also per minute, and so on).
    virtual void SampleTraffic();
    // Slot 17: rebuilds the statistics rings with the given sizes: series 0 and 1 hold the
    // totals sent and received, series 2 and 3 the last intervals; each has rings for 1 s,
    // 60 s, 3600 s and 86400 s. Without every ring there are none.
    virtual void CreateTrafficStats(int size1s, int size60s, int size3600s, int size86400s);
    // Slot 18: deletes the statistics and clears the pointers.
    virtual void DeleteTrafficStats();
    // Slot 19: fills the statistics from the given series on with the current totals, when
    // statistics exist.
    virtual void FillTrafficStats(int series);

    // Total bytes accepted by send. Socket thread (read by the registry).
    int64_t m_BytesSent = 0;
    // Total bytes returned by recv. Socket thread.
    int64_t m_BytesReceived = 0;
    // m_BytesSent at the last traffic sample. Socket thread.
    int64_t m_BytesSentAtSample = 0;
    // m_BytesReceived at the last traffic sample. Socket thread.
    int64_t m_BytesReceivedAtSample = 0;
    // Bytes sent in the last sampled interval; -1 before the first sample. Socket thread.
    int32_t m_SentLastInterval = -1;
    // Bytes received in the last sampled interval; -1 before the first sample. Socket thread.
    int32_t m_ReceivedLastInterval = -1;
    // The value series `series` of the traffic statistics samples now.
    int64_t TrafficValue(int series) const;

    // Traffic statistics rings, [series * kTrafficScales + scale]; all null unless
    // CreateTrafficStats built them (nothing in this program does). Socket thread.
    CRukConnectionInTimeCharacteristics* m_pTrafficStats[kTrafficSeries * kTrafficScales];
    // Polls the connection after FD_CLOSE; started by the registry. Socket thread.
    CCloseTimer m_CloseTimer;
    // The shaper's second counter at its last notice to this socket. Shaper thread, socket lock.
    int32_t m_LastShaperNotice = 0;
    // Limiter of sending. Owner's socket thread and shaper thread, under the socket lock.
    CRukTcpLLShaper m_SendLimiter;
    // Limiter of receiving. Owner's socket thread and shaper thread, under the socket lock.
    CRukTcpLLShaper m_RecvLimiter;
    // Peer IPv6 record, filled by Connect. Socket thread.
    sockaddr_in6 m_PeerAddr6;
    // 1 when the last send would block, 0 when it took bytes or none was tried. Socket thread.
    uint8_t m_SendWouldBlock = 0;
    // Whether ShutdownSending has shut the sending side down. Socket thread.
    bool m_SendingShut = false;

    // The rules of the registry's wait and dispatch for a stream socket (it reaches them through
    // RukTcpRules.h). Registry's socket thread.
    // Fills wait slots A, B and C from the limiters and the snapshot mode.
    void FillWaitSlots(int mode, void** slots);
    // Sets the ready marks from a wake's record, makes up again the events Winsock records only
    // once (writable, data waiting, closed while not reading), drops read and close events from
    // the selection of a socket that does not read but has data waiting, and returns the code
    // of a reset to report after a completed connect (0: none).
    int TakeWakeEvents(int& mode, LONG& events, int* errors);
    // Called before Notify_Read: a running close poll polls at kPollPeriod from now on.
    void SpeedUpClosePoll();
    // Starts the close poll's timer after FD_CLOSE: soon when a read was delivered in the same
    // wake. The timer is the fallback; the registry polls at once as well (PollClose).
    void StartClosePoll(CRukFdSockets* registry, bool readDelivered);
    // One look for the end of a connection whose close was recorded: a one-byte peek that finds
    // the end reports kRukWsaConnectionClosed (or the reset the close hides) through Notify_Error,
    // one that fails reports its code, and both stop the close timer; data waiting is handed to
    // Notify_Read when `read` is set and the socket reads. True when such a read took bytes, so
    // that a look again may find the end.
    bool PollClose(bool read);
    // Calls Notify_Write and returns its change word; *again is true when data moved, more is
    // wanted and the last send did not block, so that the thread must come round at once.
    int WriteStep(bool* again);

private:
    // What a one-byte peek found.
    enum EPeek { ePeekData, ePeekClosed, ePeekNothing, ePeekFailed };
    // The ready marks and made-up events of TakeWakeEvents, for a connected socket.
    void MakeUpEvents(int& mode, LONG& events, int* errors);
    // Peeks one byte; a failure's code goes to *code.
    EPeek PeekOneByte(int* code);
    // For a connecting socket whose FD_CONNECT carries a reset (the connection was made, then
    // reset): clears that error, so that the connect step reports the connection, and returns
    // the code for an error callback after it. 0 otherwise.
    static int ResetAfterConnect(int mode, LONG events, int* errors);
    // Sets keepalive (raising "setsockopt ()" when that fails), no-delay and dual stack on the
    // descriptor.
    void SetOptions();
    // The part of construction both constructors share, once the descriptor is there.
    void InitTcp();
    // Starts connecting to the addresses from index on, each on a fresh descriptor but the first
    // of the socket's life, until one is in progress; raises the last one's error when all fail
    // at once.
    void ConnectFrom(int index);

    // The addresses of the host a connect by text tries, and its port. Socket thread.
    SRukAddressList m_Addresses;
    uint16_t m_ConnectPort = 0;
    // How many of m_Addresses have been tried and failed, and the error each failed with.
    // Socket thread.
    int m_Tried = 0;
    int m_TriedErrors[SRukAddressList::kMost];
    // The address now being connected to. Socket thread.
    int m_AddressIndex = 0;
    // Set when a failed connect moved on to the next address: the connect completion that the
    // registry reports with that failure is the old attempt's and is passed over once. Socket
    // thread.
    bool m_ConnectRestarted = false;
};
