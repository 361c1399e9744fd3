// The UDP test receiver and sender, each in an IPv4 and an IPv6 variant. The receiver prints every
// datagram, echoes its text to the sender and reports its totals twice a second; the sender sends
// 20 numbered datagrams, one every half second, prints the answers and deletes itself half a
// second after the last one. Under the load options (SetLoad) the sender sends as many, as often
// and as large as they say, and shows its progress instead of the datagrams.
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

class CMyEchoSummary;
class CMyReceiveSummary;

// What differs between the IPv4 and the IPv6 variants: the address type, where the sender of the
// last datagram is found, and how an address is printed and sent to.
struct CMyUdpIPv4 {
    // An IPv4 address in host order.
    typedef uint32_t Address;
    // The address as SendTo and the formatter's %I take it.
    static uint32_t Arg(const Address& address) { return address; }
    static bool IsSame(const Address& a, const Address& b) { return a == b; }
    // Whether address is 0.0.0.0.
    static bool IsUnspecified(const Address& address);
    // 127.0.0.1.
    static Address Loopback();
    static Address SourceAddress(const CRukUdpSocket& socket);
    static uint16_t SourcePort(const CRukUdpSocket& socket);
    static const char kRecvLine[];
    static const char kAnswerLine[];
};

struct CMyUdpIPv6 {
    // An IPv6 address in network order.
    struct Address {
        uint8_t m_Bytes[16];
    };
    // The address as SendTo and the formatter's %J take it.
    static const uint8_t* Arg(const Address& address) { return address.m_Bytes; }
    static bool IsSame(const Address& a, const Address& b);
    // Whether address is ::.
    static bool IsUnspecified(const Address& address);
    // ::1.
    static Address Loopback();
    static Address SourceAddress(const CRukUdpSocket& socket);
    static uint16_t SourcePort(const CRukUdpSocket& socket);
    static const char kRecvLine[];
    static const char kAnswerLine[];
};

// The receiver of one family.
template <class Family>
class CMyUdpRecvT : public CRukUdpServer {
public:
    // Binds Port (and, for IPv6, the given address), registers the socket, starts the
    // statistics timer and asks for a large receive buffer. A failed bind raises "bind()".
    template <class... BindAddress>
    CMyUdpRecvT(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port, BindAddress... address);
    ~CMyUdpRecvT() override;
    // Prints, counts and echoes one datagram.
    int Notify_Read() override;
    // Answers each datagram with the whole datagram from now on, instead of its text up to the
    // first zero byte. Before the socket thread starts.
    void SetEchoAll() { m_bEchoAll = true; }
    // The first write event after registration: nothing to write.
    int Notify_Write() override;
    // Statistics tick.
    void OnTimer(int number);

private:
    // Datagrams received.
    int32_t m_DatagramCount = 0;
    // Datagram count at the last statistics line; -1 so that the first tick prints.
    int32_t m_LastPrinted = -1;
    // Prints the totals every 0.5 s.
    CRukSockTimerT<CMyUdpRecvT> m_StatTimer;
    // Payload bytes received.
    int64_t m_ByteCount = 0;
    // Whether the answer is the whole datagram (--echo-all).
    bool m_bEchoAll = false;
    // Where a datagram is received, and the printable form of its text.
    CMyDatagramRoom m_Room;
    CMyPrintableRoom m_Printable;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyReceiveSummary* m_pSummary;
};

// The sender of one family.
template <class Family>
class CMyUdpSendT : public CRukUdpServer {
public:
    typedef typename Family::Address Address;
    // Binds the any-address (given for IPv6) and sourcePort (4000 unless --source-port says;
    // 0: the system chooses), registers the socket, starts the send timer and prints the source
    // port bound. A failed bind raises "bind() to port N".
    template <class... BindAddress>
    CMyUdpSendT(const SMyToolContext<CMyEchoSummary>& context, const Address& destination, uint16_t port,
                uint16_t sourcePort, BindAddress... any);
    ~CMyUdpSendT() override;
    // Prints a datagram that arrived; only one from the destination's address and port counts
    // as an answer. Under the load options it takes every answer waiting, up to 64, and prints
    // none.
    int Notify_Read() override;
    // Sends the next datagram when the send timer has asked for one; a failed send is reported
    // on standard error and counts as sent. Under the load options: goes on sending the
    // datagrams due once the socket has room again.
    int Notify_Write() override;
    // Timer 0 deletes the sender; timer 1 paces the sending; timer 2 shows the progress under
    // the load options.
    void OnTimer(int number);
    // Sends under the load options from now on: the datagrams, intervals and sizes of load, with
    // a progress line twice a second instead of lines for each datagram. Before the socket
    // thread starts.
    void SetLoad(const SMySendLoad& load);

private:
    // Whether a datagram from this address and port is an answer from the destination.
    bool IsDestination(const Address& from, uint16_t port) const;
    // Takes one datagram that arrived; false when none was waiting.
    bool TakeAnswer(bool print);
    // Counts a datagram taken (length bytes in buffer, which holds one byte more) as an answer,
    // or as one from another sender, and prints it when asked.
    void CountAnswer(char* buffer, int length, bool print);
    // Sends a round of the datagrams due under the load options; after the last one the close
    // timer starts. Returns the socket's change word.
    int SendPaced();
    // Prints the progress line when it changed since the last one.
    void ShowProgress();

    // Datagrams the send timer has asked for.
    int32_t m_Requested = 0;
    // Datagrams sent or tried: a send that failed counts too.
    int32_t m_Sent = 0;
    // Datagrams the system took.
    int32_t m_Delivered = 0;
    // Where the datagrams go.
    Address m_Destination;
    uint16_t m_Port;
    // Deletes the sender half a second after the last datagram.
    CRukSockTimerT<CMyUdpSendT> m_CloseTimer;
    // Asks for one datagram every half second, or under the load options drives the pacer.
    CRukSockTimerT<CMyUdpSendT> m_SendTimer;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyEchoSummary* m_pSummary;
    // The run's failure notes, told when the tool fails for good.
    CMyRunNotes* m_pNotes;
    // The schedule and payloads under the load options; null without them.
    std::unique_ptr<CMySendPacer> m_pPacer;
    // Shows the progress every 0.5 s under the load options.
    CRukSockTimerT<CMyUdpSendT> m_ProgressTimer;
    // Where the answers of one read event go (the first also without the load options).
    CMyDatagramRoom m_Room;
    // The printable form of the answers it prints.
    CMyPrintableRoom m_Printable;
    // The progress line under the load options.
    CMyAnsweredProgress m_Progress;
};

class CMyUdpRecv : public CMyUdpRecvT<CMyUdpIPv4> {
public:
    CMyUdpRecv(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port);
};
class CMyUdpRecv6 : public CMyUdpRecvT<CMyUdpIPv6> {
public:
    CMyUdpRecv6(const SMyToolContext<CMyReceiveSummary>& context, uint16_t port, const uint8_t* address);
};
class CMyUdpSend : public CMyUdpSendT<CMyUdpIPv4> {
public:
    CMyUdpSend(const SMyToolContext<CMyEchoSummary>& context, uint32_t destination, uint16_t port, uint16_t sourcePort);
};
class CMyUdpSend6 : public CMyUdpSendT<CMyUdpIPv6> {
public:
    CMyUdpSend6(const SMyToolContext<CMyEchoSummary>& context, const uint8_t* destination, uint16_t port,
                uint16_t sourcePort);
};

extern template class CMyUdpRecvT<CMyUdpIPv4>;
extern template class CMyUdpRecvT<CMyUdpIPv6>;
extern template class CMyUdpSendT<CMyUdpIPv4>;
extern template class CMyUdpSendT<CMyUdpIPv6>;

// Reads "/udpr", which stands at found in argument A: Port from B, Ip from C.
void ReadUdpReceiverArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args);
// Creates the UDP receiver of the variant the Ip argument chose, with its record.
void CreateUdpReceiver(const SMyRunContext& run, const SMyEndpointArgs& args);
// Reads "/udps", which stands at found in argument A: Port from B, Ip (or a host name) from C.
void ReadUdpSenderArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args);
// Looks up the host name that a sender ("/udps", "/stamps") was given instead of an address: its
// first IPv6 address, else its first IPv4 address, which makes the sender an IPv4 one. False,
// with the reason headed by tool ("UDP sender") in *reason, when it has neither.
bool LookUpSenderHost(const char* tool, const char* host, SMyEndpointArgs* args, CRukString* reason);
// Creates the UDP sender with its record and, under the load options, its load; a host name
// is looked up first. A name not found, or a size too large for IPv4, is reported on standard
// error and noted as the tool's failure.
void CreateUdpSender(const SMyRunContext& run, const SMyEndpointArgs& args);
