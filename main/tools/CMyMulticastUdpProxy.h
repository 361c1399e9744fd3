// The multicast relay: CMyMulticastUdpSrcProxy joins a group on an interface, listens on a port
// and hands every datagram, unchanged, to each of its destinations; a CMyMulticastUdpDstProxy
// sends the copies to the same group on its own port, through the same interface, with TTL 0.
// Source and destinations are sockets of their own in one registry. The source's table names its
// live destinations: a destination that is deleted takes itself out of its source's table, and a
// source that is deleted tells its destinations, which then delete themselves. So the relay never
// sends through, or starts the timer of, a destination that no longer exists, whichever of them
// the registry deletes first.
// Thread rule: constructors and AddDstProxy run on the process's first thread before the program's
// socket thread starts; everything else on that socket thread.
#pragma once

#include "tools/MyToolContext.h"

#include "containers/CRukUnivHash_New.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukUdpSocket.h"

#include <cstdint>
#include <memory>

class CMyMulticastUdpSrcProxy;
class CMyRelaySummary;

class CMyMulticastUdpDstProxy : public CRukUdpServer {
public:
    // Binds any address and a port of the system's choice, prepares the close timer and sets the
    // interface and TTL 0; raises "bind()" or the multicast option errors.
    CMyMulticastUdpDstProxy(CRukFdSockets* registry, uint32_t group, uint16_t port, uint32_t interfaceAddress);
    // Leaves its source's table when the source still lives.
    ~CMyMulticastUdpDstProxy() override;
    // Sends a copy of each datagram of a batch, in order, to the group and port, in as few
    // system calls as the platform allows: codes[i] is 0 for a copy sent and the Winsock code of
    // its failure otherwise (a failed copy is not counted). Returns how many were sent.
    int Forward(const WSABUF* batch, int count, int* codes);
    // Close tick: the destination deletes itself.
    void OnTimer(int number);

    // The group (host order) and port the copies go to.
    uint32_t m_Group;
    uint16_t m_Port;
    // Deletes the destination once its source has gone.
    CRukSockTimerT<CMyMulticastUdpDstProxy> m_CloseTimer;
    // The source whose table holds this destination; null once the source is gone.
    CMyMulticastUdpSrcProxy* m_pSource = nullptr;
};

class CMyMulticastUdpSrcProxy : public CRukUdpServer {
public:
    // Binds any address and the port, shared with other receivers of the group (each gets every
    // datagram sent to it), starts the statistics timer, joins the group on the interface and
    // asks for a large receive buffer; raises "bind() to port N" (the port is held by a socket
    // that does not share it) or "setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed".
    CMyMulticastUdpSrcProxy(const SMyToolContext<CMyRelaySummary>& context, uint32_t group, uint16_t port,
                            uint32_t interfaceAddress);
    // Tells every destination to delete itself at the next timer step.
    ~CMyMulticastUdpSrcProxy() override;
    // Creates a destination for the group, port and interface and enters it in the table; false,
    // silently, when that fails.
    bool AddDstProxy(uint32_t group, uint16_t port, uint32_t interfaceAddress);
    // Takes a destination that is being deleted out of the table.
    void RemoveDstProxy(CMyMulticastUdpDstProxy* destination);
    // Receives every datagram waiting, up to 64 per event, and hands the batch to every
    // destination.
    int Notify_Read() override;
    // Statistics tick.
    void OnTimer(int number);

    // Datagrams received.
    int64_t m_RecvCount = 0;
    // Copies sent successfully, all destinations together.
    int64_t m_SentCount = 0;
    // Received count at the last statistics line; -1 so that the first tick prints.
    int64_t m_LastPrinted = -1;
    // Payload bytes received.
    int64_t m_RecvBytes = 0;
    // Prints the counters every 0.5 s.
    CRukSockTimerT<CMyMulticastUdpSrcProxy> m_StatTimer;
    // The live destinations of this source (value unused).
    CRukUnivHash_New<CMyMulticastUdpDstProxy*, int> m_Destinations;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyRelaySummary* m_pSummary;

private:
    // Receives the datagrams waiting, up to the event's budget, into m_pBatchBytes; fills `batch`
    // and returns how many.
    int ReceiveBatch(WSABUF* batch);

    // Where the datagrams of one read event wait for their copies: room for the largest for each
    // of the event's budget. Only the parts that datagrams fill are ever touched. Socket thread.
    std::unique_ptr<char[]> m_pBatchBytes;
};

// "/mp": IfIp, McIp, Port from arguments B, C, D.
struct SMyMulticastRelayArgs {
    // Whether the relay is to be started.
    bool m_present = false;
    // Address of the interface that joins the group (host order).
    uint32_t m_ifIp = 0;
    // The multicast group (host order).
    uint32_t m_mcIp = kMyDefaultMcIp;
    // The port as read; the relay copies to Port+1 and Port+2.
    int m_port = eMyDefaultPort;
};

// Reads "/mp", which stands at found in argument A.
void ReadMulticastRelayArgs(CMyArgumentReader& reader, const char* found, SMyMulticastRelayArgs* args);
// Creates the relay on Port with its copies to Port+1 and Port+2, under its own guard: a socket
// error is printed in the console's OEM code page, any other failure is named, and either is
// noted as the tool's failure.
void CreateMulticastRelay(const SMyRunContext& run, const SMyMulticastRelayArgs& args);
