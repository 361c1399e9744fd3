// The STAMP tools (RFC 8762, unauthenticated mode), each in an IPv4 and an IPv6 variant. The
// Session-Sender sends numbered, time-stamped test packets to a reflector on the schedule of
// the load options (20 packets half a second apart without them), shows its progress twice a
// second and ends a second after its last packet; its record splits the loss, duplicates,
// reordering, delay and jitter by direction. The Session-Reflector answers every test packet
// with its own time stamps and, per sender address, port and session identifier, its own
// sequence number (stateful mode), as long as the packet it answers.
// Thread rule: constructed on the process's first thread before the program's socket thread
// starts; everything else runs on that socket thread.
#pragma once

#include "measure/CMySourceList.h"
#include "tools/CMySendPacer.h"
#include "tools/CMyUdpTools.h"
#include "tools/MyDatagramTools.h"
#include "tools/MyToolContext.h"

#include "containers/CRukUnivHash_New.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukUdpSocket.h"

#include <cstdint>
#include <memory>

class CMyStampReflectSummary;
class CMyStampSendSummary;

// The port STAMP's peers use unless told otherwise.
const uint16_t kStampPort = 862;
// The largest test packet either tool takes: a whole UDP datagram over IPv6.
const int kMaxStampPacket = 65527;

// The Session-Sender of one family.
template <class Family>
class CMyStampSendT : public CRukUdpServer {
public:
    typedef typename Family::Address Address;
    // Binds the any-address (given for IPv6) and a port the system picks, registers the socket
    // and sends under load (its size 0: packets of 44 bytes).
    template <class... BindAddress>
    CMyStampSendT(const SMyToolContext<CMyStampSendSummary>& context, const Address& destination, uint16_t port,
                  const SMySendLoad& load, BindAddress... any);
    ~CMyStampSendT() override;
    // Takes the answers waiting, up to an event's budget.
    int Notify_Read() override;
    // Goes on sending the packets due once the socket has room again.
    int Notify_Write() override;
    // Timer 0 deletes the sender; timer 1 drives the pacer; timer 2 shows the progress.
    void OnTimer(int number);
    // The bytes of each packet.
    int PacketSize() const { return m_Size; }

private:
    // Sends a round of the packets due; after the last one the close timer starts. Returns the
    // socket's change word.
    int SendPaced();
    // Prints the progress line when it changed since the last one.
    void ShowProgress();

    Address m_Destination;
    uint16_t m_Port;
    // Bytes of each test packet: 44, or the size the load asks for.
    int m_Size;
    // Test packets the system took.
    int64_t m_Delivered = 0;
    CRukSockTimerT<CMyStampSendT> m_CloseTimer;
    CRukSockTimerT<CMyStampSendT> m_SendTimer;
    CRukSockTimerT<CMyStampSendT> m_ProgressTimer;
    // The record the sender counts into; never null.
    CMyStampSendSummary* m_pSummary;
    // The run's failure notes.
    CMyRunNotes* m_pNotes;
    // The schedule; its own payloads are not used.
    std::unique_ptr<CMySendPacer> m_pPacer;
    // Room for the packet being sent, m_Size bytes.
    std::unique_ptr<uint8_t[]> m_pPacket;
    // Room for one answer.
    std::unique_ptr<uint8_t[]> m_pAnswer;
    // The progress line under the load options.
    CMyAnsweredProgress m_Progress;
};

// One session of the reflector: a sender's address and port and the session identifier its
// packets carry (0 for senders that send none).
struct SMyStampSessionKey {
    SMySourceAddress m_From;
    uint16_t m_Session;

    uint32_t Hash() const;
    bool IsEqual(const SMyStampSessionKey& other) const
    {
        return m_Session == other.m_Session && m_From.IsEqual(other.m_From);
    }
};

// The reflector of one family.
template <class Family>
class CMyStampReflectT : public CRukUdpServer {
public:
    // The most sessions the reflector keeps a sequence number for; packets of further sessions
    // are answered statelessly (with their own sequence number).
    static const uint64_t kMaxSessions = 65536;

    // Binds Port (and, for IPv6, the given address), registers the socket, asks for each
    // packet's TTL and starts the statistics timer. A failed bind raises "bind()".
    template <class... BindAddress>
    CMyStampReflectT(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port, BindAddress... address);
    ~CMyStampReflectT() override;
    // Answers the test packets waiting, up to an event's budget.
    int Notify_Read() override;
    // The first write event after registration: nothing to write.
    int Notify_Write() override;
    // Statistics tick.
    void OnTimer(int number);

private:
    // What the reflector keeps of a session.
    struct SState {
        // The sequence number of its next answer.
        uint32_t m_Next;
        // When its last packet arrived (absolute microseconds).
        int64_t m_Last;
    };
    // Takes one datagram; false when none was waiting.
    bool ReflectOne();
    // The sequence number of the answer to a packet numbered sequence of the session key that
    // arrived at now.
    uint32_t NextSequence(const SMyStampSessionKey& key, uint32_t sequence, int64_t now);

    CRukSockTimerT<CMyStampReflectT> m_StatTimer;
    // The record the reflector counts into; never null.
    CMyStampReflectSummary* m_pSummary;
    CRukUnivHash_New_KeyIsClass<SMyStampSessionKey, SState> m_Sessions;
    // Test packets answered.
    int64_t m_Reflected = 0;
    int64_t m_LastPrinted = -1;
    // Whether the system reports the TTL of each packet.
    bool m_bTtl = false;
    // Room for one datagram and its answer.
    std::unique_ptr<uint8_t[]> m_pBuffer;
    std::unique_ptr<uint8_t[]> m_pAnswer;
};

class CMyStampSend : public CMyStampSendT<CMyUdpIPv4> {
public:
    CMyStampSend(const SMyToolContext<CMyStampSendSummary>& context, uint32_t destination, uint16_t port,
                 const SMySendLoad& load);
};
class CMyStampSend6 : public CMyStampSendT<CMyUdpIPv6> {
public:
    CMyStampSend6(const SMyToolContext<CMyStampSendSummary>& context, const uint8_t* destination, uint16_t port,
                  const SMySendLoad& load);
};
class CMyStampReflect : public CMyStampReflectT<CMyUdpIPv4> {
public:
    CMyStampReflect(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port);
};
class CMyStampReflect6 : public CMyStampReflectT<CMyUdpIPv6> {
public:
    CMyStampReflect6(const SMyToolContext<CMyStampReflectSummary>& context, uint16_t port, const uint8_t* address);
};

// "/stamps": reads Port from B (862 when missing) and Ip from C as "/udps" does.
void ReadStampSenderArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args);
// Makes the STAMP sender: looks up a host name, checks --size against the family, makes the
// sender and its record and prints its first line.
void CreateStampSender(const SMyRunContext& run, const SMyEndpointArgs& args);
// "/stampr": reads Port from B (862 when missing) and Ip from C as "/udpr" does.
void ReadStampReflectorArgs(CMyArgumentReader& reader, const char* found, SMyEndpointArgs* args);
// Makes the STAMP reflector and its record and prints its first line.
void CreateStampReflector(const SMyRunContext& run, const SMyEndpointArgs& args);

extern template class CMyStampSendT<CMyUdpIPv4>;
extern template class CMyStampSendT<CMyUdpIPv6>;
extern template class CMyStampReflectT<CMyUdpIPv4>;
extern template class CMyStampReflectT<CMyUdpIPv6>;
