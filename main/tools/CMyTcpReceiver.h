// The TCP echo receiver: listens on a port, accepts several connections at once (as many as the
// socket registry serves), echoes every byte each one sends, and half-closes a connection once
// its peer has half-closed and everything was echoed. It prints a line when a connection opens
// and when it closes, and its totals twice a second when they changed; nothing per block of
// data. Each connection echoes through a bounded buffer (a ring of kBufferBytes): while the
// ring is full the connection stops reading, so that TCP's flow control holds back a peer that
// sends without reading, and memory stays bounded whatever the peers do. A connection holds a
// ring only while it has bytes to echo: an idle one holds none, and the receiver keeps a few
// free rings (kFreeRings) for the next ones. As a sink (--discard) it reads into a ring it
// gives back at once and echoes nothing.
// Thread rule: constructed on the process's first thread before the program's socket thread
// starts; everything else runs on that socket thread.
#pragma once

#include "report/CMyTcpReceiveSummary.h"
#include "tools/MyToolContext.h"

#include "containers/CRukDList.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukTcpListener.h"
#include "socket2/CRukTcpSocket.h"

#include <cstdint>

class CMyTcpRecvConnection;

// The listening socket of the receiver, and the tool itself.
class CMyTcpRecv : public CRukTcpListener {
public:
    // An IPv4 receiver bound to ipv4 (host order) and port, or an IPv6 dual-stack receiver bound
    // to the 16-byte address and port. Raises "bind() to port N" or "listen()" when the system
    // refuses. Starts the statistics timer.
    // With discard, the connections count what arrives and send nothing back.
    CMyTcpRecv(const SMyToolContext<CMyTcpReceiveSummary>& context, uint32_t ipv4, uint16_t port, bool discard);
    CMyTcpRecv(const SMyToolContext<CMyTcpReceiveSummary>& context, const uint8_t* ipv6, uint16_t port, bool discard);
    // The connections still open stay registered (the registry deletes them); they only forget
    // the receiver.
    ~CMyTcpRecv() override;

    // Accepts the connections waiting, while the registry has room for them.
    int Notify_Read() override;
    // The first write event after registration: nothing to write.
    int Notify_Write() override;
    // Statistics tick.
    void OnTimer(int number);
    // The run's record, which every connection counts into.
    CMyTcpReceiveSummary* GetSummary() const { return m_pSummary; }
    // Whether the connections send nothing back.
    bool IsDiscarding() const { return m_bDiscard; }
    // A ring of CMyTcpRecvConnection::kBufferBytes for a connection that has bytes to hold: a
    // free one, or a new one; null when no memory is left.
    char* TakeRing();
    // A ring a connection no longer needs: kept for the next one while there are few free
    // ones, otherwise freed.
    void GiveRing(char* ring);

    // A connection received bytes.
    void Received(int64_t bytes) { m_BytesReceived += bytes; }
    // A connection is going away: it leaves the list, and accepting resumes if it had stopped
    // for want of room.
    void ConnectionGone(CMyTcpRecvConnection* connection);
    // A peer address as the receiver's lines show it: "%I:%d" for an IPv4 receiver (its peers
    // come IPv4-mapped), "%J:%d" (unbracketed) for an IPv6 one.
    CRukString LineAddress(const uint8_t* peer, uint16_t port) const;

private:
    // Starts the statistics timer (both constructors).
    void Start();
    // Takes one waiting connection and makes its socket; false when none is waiting.
    bool AcceptOne();

    // Connections accepted so far; the next one gets the next number.
    int64_t m_Accepted = 0;
    // Bytes received on every connection so far.
    int64_t m_BytesReceived = 0;
    // Both totals at the last statistics line; -1 so that the first tick prints.
    int64_t m_PrintedAccepted = -1;
    int64_t m_PrintedBytes = -1;
    // Whether accepting has stopped because the registry is full.
    bool m_bPaused = false;
    // Whether the user has been told that further connections wait.
    bool m_bToldFull = false;
    // Whether the connections send nothing back (--discard).
    bool m_bDiscard;
    // Free rings kept for the next connections that have bytes to hold.
    static const int kFreeRings = 8;
    char* m_FreeRings[kFreeRings] = {};
    int m_FreeCount = 0;
    // Prints the totals every 0.5 s.
    CRukSockTimerT<CMyTcpRecv> m_StatTimer;
    // The open connections.
    CRukDList<CMyTcpRecvConnection> m_Connections;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyTcpReceiveSummary* m_pSummary;
};

// One accepted connection, echoing what it receives.
class CMyTcpRecvConnection : public CRukTcpSocket, public CRukDLink {
public:
    // Bytes a connection holds between receiving and echoing them.
    static const int32_t kBufferBytes = 256 * 1024;

    // Takes over the accepted descriptor and registers it. number counts the receiver's
    // connections from 1; peer (16 bytes, IPv4-mapped for IPv4) and port name the peer.
    CMyTcpRecvConnection(CMyTcpRecv* owner, SOCKET accepted, int64_t number, const uint8_t* peer, uint16_t port);
    // Reports the connection to the record (as still open when it had not ended) and to the
    // receiver.
    ~CMyTcpRecvConnection() override;

    int Notify_Read() override;
    int Notify_Write() override;
    // The peer's orderly close (9999) ends its direction; anything else ends the connection.
    int Notify_Error() override;
    // A send, receive or shutdown failed: the connection ends with that failure.
    int OnRaise(const char* text) override;
    // The receiver is gone (the run ends): nothing to tell it any more.
    void ForgetOwner() { m_pOwner = nullptr; }
    // The line text of the peer ("Accepted#N: from " follows it).
    const CRukString& PeerLine() const { return m_PeerLine; }

private:
    // Receives into the buffer while it has room and the peer sends.
    void ReceiveSome();
    // Sends from the buffer while the socket takes it.
    void EchoSome();
    // What the connection waits for next, as a change word; ends the connection (raising its
    // close) once both directions are done.
    int Next();
    // Prints the Closed line and notes how the connection ended, once.
    void Report(CMyTcpReceiveSummary::EEnd end, int32_t code);
    // Takes a ring when the connection holds none; ends the connection when no memory is left.
    void NeedRing();
    // Gives the ring back once it holds nothing.
    void ReleaseRingIfEmpty();

    // The receiver, or null once it is gone.
    CMyTcpRecv* m_pOwner;
    // The run's record (it outlives the receiver).
    CMyTcpReceiveSummary* m_pSummary;
    const int64_t m_Number;
    // Whether what arrives is only counted (--discard).
    const bool m_bDiscard;
    // The peer as the lines and as the summary show it.
    CRukString m_PeerLine;
    CRukString m_PeerSummary;
    // The ring: m_Count bytes from m_Head on, wrapping around at kBufferBytes; null while the
    // connection holds no bytes.
    char* m_pBuffer = nullptr;
    int32_t m_Head = 0;
    int32_t m_Count = 0;
    int64_t m_Received = 0;
    int64_t m_Echoed = 0;
    // Library time of the accept and of the end.
    int64_t m_OpenedAt;
    int64_t m_EndedAt = 0;
    // Whether the peer has half-closed (everything it sent is received).
    bool m_bPeerDone = false;
    // How the connection ended; eOpen until it has, and m_bReported once the line is printed.
    CMyTcpReceiveSummary::EEnd m_End = CMyTcpReceiveSummary::eOpen;
    int32_t m_EndCode = 0;
    bool m_bReported = false;
};

// Reads "/tcpr", which stands at found in argument A, as "/udpr" is read: Port from B, Ip from
// C (a dotted quad other than 0.0.0.0 makes an IPv4 receiver bound to that address).
void ReadTcpReceiverArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args);
// Creates the TCP echo receiver with its record.
void CreateTcpReceiver(const SMyRunContext& run, const SMyEndpointArgs& args);
