// The multicast test receiver and sender (IPv4). The receiver joins a group on an interface,
// listens on a port (so unicast datagrams to that port count too), prints each datagram unless it
// is quiet and reports its totals twice a second. The sender sends 20 numbered datagrams to a
// group, one every half second, through an interface with a TTL, then deletes itself; under the
// load options (SetLoad) it sends as many, as often and as large as they say.
// Thread rule: constructed on the process's first thread before the program's socket thread
// starts; everything else runs on that socket thread.
#pragma once

#include "tools/CMySendPacer.h"
#include "tools/MyDatagramTools.h"
#include "tools/MyToolContext.h"

#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukUdpSocket.h"

#include <cstdint>
#include <memory>

class CMyReceiveSummary;
class CMySendSummary;

class CMyMulticastTestRecv : public CRukUdpServer {
public:
    // Binds any address and the port, shared with other receivers of the group (each gets every
    // datagram sent to it), starts the statistics timer, joins the group on the interface and
    // asks for a large receive buffer; raises "bind() to port N" (the port is held by a socket
    // that does not share it) or "setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed".
    CMyMulticastTestRecv(const SMyToolContext<CMyReceiveSummary>& context, uint32_t group, uint16_t port,
                         uint32_t interfaceAddress);
    ~CMyMulticastTestRecv() override;
    // Counts (and unless quiet prints) every datagram waiting, up to 64 per event; none when
    // nothing is waiting.
    int Notify_Read() override;
    // Statistics tick.
    void OnTimer(int number);

    // Read events handled; counted before each receive.
    int32_t m_DatagramCount = 0;
    // Datagram count at the last statistics line; -1 so that the first tick prints.
    int32_t m_LastPrinted = -1;
    // Prints the totals every 0.5 s.
    CRukSockTimerT<CMyMulticastTestRecv> m_StatTimer;
    // Count without printing; set by its creation right after construction for the quiet form.
    bool m_bQuiet = false;
    // Payload bytes received.
    int64_t m_ByteCount = 0;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyReceiveSummary* m_pSummary;
    // Where the datagrams of one read event go. Socket thread.
    CMyDatagramRoom m_Room;
    // The printable form of the payloads it prints.
    CMyPrintableRoom m_Printable;
};

class CMyMulticastTestSend : public CRukUdpServer {
public:
    // Binds any address and a port of the system's choice, starts the send timer and sets the
    // interface and TTL; raises "bind()" or the multicast option errors.
    CMyMulticastTestSend(const SMyToolContext<CMySendSummary>& context, uint32_t group, uint16_t port,
                         uint32_t interfaceAddress, int ttl);
    ~CMyMulticastTestSend() override;
    // Sends under the load options from now on: the datagrams, intervals and sizes of load, with
    // a progress line twice a second instead of a line for each datagram. The run calls it right
    // after construction, before the socket thread starts.
    void SetLoad(const SMySendLoad& load);
    // Under the load options: goes on sending once the socket has room again. Otherwise, as for
    // every socket, nothing to write.
    int Notify_Write() override;
    // Timer 1, the send tick: sends the next datagram (a failed send is reported on standard
    // error); after the 20th attempt the sender deletes itself. Under the load options it sends
    // the datagrams due instead, and timer 2 shows the progress.
    void OnTimer(int number);

    // Datagrams attempted (the number of the last one).
    int32_t m_SentCount = 0;
    // Datagrams the system took.
    int32_t m_Delivered = 0;
    // Destination group (host order) and port.
    uint32_t m_Group;
    uint16_t m_Port;
    // Paces the sending: every 0.5 s, or under the load options the pacer's tick.
    CRukSockTimerT<CMyMulticastTestSend> m_SendTimer;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMySendSummary* m_pSummary;
    // The run's failure notes, told when the tool fails for good.
    CMyRunNotes* m_pNotes;
    // The schedule and payloads under the load options; null without them.
    std::unique_ptr<CMySendPacer> m_pPacer;
    // Shows the progress every 0.5 s under the load options.
    CRukSockTimerT<CMyMulticastTestSend> m_ProgressTimer;
    // Datagrams sent at the last progress line; -1 before the first.
    int64_t m_LastProgress = -1;

private:
    // Sends a round of the datagrams due; after the last one the sender shows its progress and
    // deletes itself. Returns the socket's change word.
    int SendPaced();
    // Prints the progress line when it changed since the last one.
    void ShowProgress();
};

// "/mr": IfIp, McIp, Port from arguments B, C, D.
struct SMyMulticastRecvArgs {
    // Whether the receiver is to be started.
    bool m_present = false;
    // Address of the interface that joins the group (host order).
    uint32_t m_ifIp = 0;
    // The multicast group (host order).
    uint32_t m_mcIp = kMyDefaultMcIp;
    // The port as read; the tool uses its low 16 bits.
    int m_port = eMyDefaultPort;
    // Count datagrams without printing them ("/mr" directly followed by 'c').
    bool m_quiet = false;
};

// "/ms": IfIp, McIp, Port, ttl from arguments B, C, D, E.
struct SMyMulticastSendArgs {
    // Whether the sender is to be started.
    bool m_present = false;
    // Address of the interface that sends (host order).
    uint32_t m_ifIp = 0;
    // The multicast group sent to (host order).
    uint32_t m_mcIp = kMyDefaultMcIp;
    // The port as read; the tool uses its low 16 bits.
    int m_port = eMyDefaultPort;
    // The multicast time to live.
    int m_ttl = eMyDefaultTtl;
};

// Reads "/mr", which stands at found in argument A.
void ReadMulticastReceiverArgs(CMyArgumentReader& reader, const char* found, SMyMulticastRecvArgs* args);
// Creates the multicast receiver with its record and says so on standard output.
void CreateMulticastReceiver(const SMyRunContext& run, const SMyMulticastRecvArgs& args);
// Reads "/ms", which stands at found in argument A.
void ReadMulticastSenderArgs(CMyArgumentReader& reader, const char* found, SMyMulticastSendArgs* args);
// Creates the multicast sender with its record and, under the load options, its load.
void CreateMulticastSender(const SMyRunContext& run, const SMyMulticastSendArgs& args);
