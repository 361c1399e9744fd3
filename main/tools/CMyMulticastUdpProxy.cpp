// The multicast relay.
#include "tools/CMyMulticastUdpProxy.h"

#include "report/CMyDatagramSummaries.h"
#include "report/CMySummaryText.h"
#include "tools/MyDatagramTools.h"

#include "console/StdOutPrintf.h"

#include "Errors/XTOOErrors.h"
#include "platform/plat.h"

#include <cstdio>
#include <memory>

namespace {
// The largest datagram the relay takes: any UDP payload, unlike the test tools.
// Bytes for the datagrams of one read event: room for the largest one each, as a batch receive
// needs its rooms before it learns the lengths (the pages only the small ones touch stay unused).
const size_t kBatchBytes = static_cast<size_t>(kDatagramsPerEvent) * kMaxDatagram;
}  // namespace

// ---- Destination ----------------------------------------------------------------------------

CMyMulticastUdpDstProxy::CMyMulticastUdpDstProxy(CRukFdSockets* registry, uint32_t group, uint16_t port,
                                                 uint32_t interfaceAddress)
    : CRukUdpServer(registry, 0), m_Group(group), m_Port(port), m_CloseTimer(registry, this, 0)
{
    SetMulticastIfAndTtl(interfaceAddress, 0);
    printf("CMyMulticastUdpDstProxy: source binded port is %d", 0);
}

CMyMulticastUdpDstProxy::~CMyMulticastUdpDstProxy()
{
    if (m_pSource)
        m_pSource->RemoveDstProxy(this);
}

int CMyMulticastUdpDstProxy::Forward(const WSABUF* batch, int count, int* codes)
{
    return SendToEach(m_Group, m_Port, batch, count, codes);
}

void CMyMulticastUdpDstProxy::OnTimer(int number)
{
    RaiseSockClose(this);
}

// ---- Source ---------------------------------------------------------------------------------

CMyMulticastUdpSrcProxy::CMyMulticastUdpSrcProxy(const SMyToolContext<CMyRelaySummary>& context, uint32_t group,
                                                 uint16_t port, uint32_t interfaceAddress)
    : CRukUdpServer(context.m_pRegistry, port, eSharedPort),
      m_StatTimer(context.m_pRegistry, this, 1),
      m_Destinations(16),
      m_pBatchBytes(new char[kBatchBytes])
{
    m_pSummary = context.m_pRecord;
    m_StatTimer.Start(kHalfSecond, 1);
    JoinGroup(group, interfaceAddress);
    AskReceiveBuffer(kLargeReceiveBuffer);
}

CMyMulticastUdpSrcProxy::~CMyMulticastUdpSrcProxy()
{
    for (CRukUnivHash_New<CMyMulticastUdpDstProxy*, int>::iterator it(m_Destinations); !it.IsEnd(); it.Next()) {
        CMyMulticastUdpDstProxy* destination = it.Key();
        destination->m_pSource = nullptr;
        destination->m_CloseTimer.Start(1, 1);
    }
}

bool CMyMulticastUdpSrcProxy::AddDstProxy(uint32_t group, uint16_t port, uint32_t interfaceAddress)
{
    std::unique_ptr<CMyMulticastUdpDstProxy> destination;
    try {
        destination.reset(new CMyMulticastUdpDstProxy(m_pSockets, group, port, interfaceAddress));
        if (m_Destinations.Add(destination.get(), 0, 0) != 0)
            return false;
    } catch (...) {
        return false;
    }
    // From here on the registry owns the destination; the table only names it.
    destination.release()->m_pSource = this;
    m_pSummary->AddDestination(port);
    return true;
}

void CMyMulticastUdpSrcProxy::RemoveDstProxy(CMyMulticastUdpDstProxy* destination)
{
    m_Destinations.Remove(destination);
}

int CMyMulticastUdpSrcProxy::ReceiveBatch(WSABUF* batch)
{
    auto place = [&](int i) { return m_pBatchBytes.get() + static_cast<size_t>(i) * kMaxDatagram; };
    int count = 0;
    // A datagram too long for the relay ends the event's receiving (it is gone, and counted
    // nowhere); those received with it are relayed.
    auto tooLong = [] { return false; };
    auto took = [&](char* taken, int length) {
        ++m_RecvCount;
        m_RecvBytes += length;
        m_pSummary->Received(ntohl(m_SrcAddr4.sin_addr.s_addr), ntohs(m_SrcAddr4.sin_port), taken, length,
                             m_TimeStamps[2]);
        batch[count].buf = taken;
        batch[count].len = static_cast<ULONG>(length);
        ++count;
    };
    return TakeWaitingDatagrams(*this, kMaxDatagram, place, took, tooLong);
}

int CMyMulticastUdpSrcProxy::Notify_Read()
{
    // Every datagram already waiting is taken in this event, up to a budget that lets the timers
    // and other sockets in between (each one waking the thread costs more than relaying it), and
    // each destination then sends its copies of them all at once, in the order they came.
    WSABUF batch[kDatagramsPerEvent];
    const int count = ReceiveBatch(batch);
    if (count == 0)
        return eRead;
    int codes[kDatagramsPerEvent];
    for (CRukUnivHash_New<CMyMulticastUdpDstProxy*, int>::iterator it(m_Destinations); !it.IsEnd(); it.Next()) {
        CMyMulticastUdpDstProxy* destination = it.Key();
        m_SentCount += destination->Forward(batch, count, codes);
        for (int i = 0; i < count; ++i)
            m_pSummary->Copied(destination->m_Port, codes[i] == 0);
    }
    return eRead;
}

void CMyMulticastUdpSrcProxy::OnTimer(int number)
{
    if (m_RecvCount == m_LastPrinted)
        return;
    StdOutPrintf("recv %,D datagrams, %,D bytes; sent %,D datagrams\n", m_RecvCount, m_RecvBytes, m_SentCount);
    m_LastPrinted = m_RecvCount;
}

void ReadMulticastRelayArgs(CMyArgumentReader& reader, const char* found, SMyMulticastRelayArgs* args)
{
    reader.ReadMulticastTool(args);
    // The copies go to Port + 1 and Port + 2, which must be ports too.
    const int port = CMyArgumentReader::PortInUse(args->m_port);
    if (port > 65533)
        reader.Refuse(CRukString::Formatted(
            "Error: bad relay port %d: its copies go to Port + 1 and Port + 2, so at most 65,533", port));
}

namespace {

// The relay on Port copies to the group on Port+1 and Port+2.
void CreateRelay(const SMyRunContext& run, const SMyMulticastRelayArgs& args)
{
    const uint16_t port = ToolPort(args.m_port);
    const CRukString where = CMySummaryText::Endpoint(args.m_mcIp, port);
    CMyMulticastUdpSrcProxy* relay =
        run.MakeTool(new CMyRelaySummary(CRukString::Formatted("Multicast relay on %S", &where)),
                     [&](const SMyToolContext<CMyRelaySummary>& context) {
                         return new CMyMulticastUdpSrcProxy(context, args.m_mcIp, port, args.m_ifIp);
                     });
    printf("CMyMulticastUdpSrcProxy is created\n");
    for (unsigned step = 1; step <= 2; ++step) {
        const int destinationPort = static_cast<int>(static_cast<unsigned>(args.m_port) + step);
        if (relay->AddDstProxy(args.m_mcIp, ToolPort(destinationPort), args.m_ifIp))
            printf("CMyMulticastUdpSrcProxyis created for port %d\n", destinationPort);
    }
}

}  // namespace

void CreateMulticastRelay(const SMyRunContext& run, const SMyMulticastRelayArgs& args)
{
    try {
        CreateRelay(run, args);
    } catch (XTOOSockErr& error) {
        CRukString text = CRukString::WideToAnsi(CRukString::Utf8ToWide(CRukString(error.GetText())));
        if (!text.IsEmpty()) {
            char* data = text.GetWritableData();
            plat::CharToOemA(data, data);
        }
        printf("Error: %s\n", text.Text());
        run.m_pNotes->NoteToolFailure();
    } catch (...) {
        printf("catch(...)\n");
        run.m_pNotes->NoteToolFailure();
    }
}
