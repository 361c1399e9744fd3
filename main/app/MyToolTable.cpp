// The table of tools.
#include "app/MyToolTable.h"

#include "app/CRukToolSelection.h"
#include "tools/CMyMulticastTools.h"
#include "tools/CMyMulticastUdpProxy.h"
#include "tools/CMyStampTools.h"
#include "tools/CMyTcpReceiver.h"
#include "tools/CMyUdpTools.h"
#include "tools/CRukTavrel.h"

namespace {

// The row of the tool whose arguments are the selection's member Member, read by Read and
// created by Create.
template <auto Member, auto Read, auto Create>
struct SRowOf {
    static void ReadInto(CMyArgumentReader& reader, const char* found, CRukToolSelection& selection)
    {
        Read(reader, found, &(selection.*Member));
    }
    static bool Selected(const CRukToolSelection& selection) { return (selection.*Member).m_present; }
    static void CreateFrom(const SMyRunContext& run, const CRukToolSelection& selection)
    {
        Create(run, selection.*Member);
    }
    static constexpr SMyToolRow Row(const char* option, bool guarded, int usagePlace, const char* usage)
    {
        return SMyToolRow{option, &ReadInto, &Selected, &CreateFrom, guarded, usagePlace, usage};
    }
};

}  // namespace

const SMyToolRow kMyTools[] = {
    SRowOf<&CRukToolSelection::m_tcp, ReadTcpClientArgs, CreateTcpClient>::Row(nullptr, false, 1,
                                                                               "%s Server[:Port] filein fileout"),
    SRowOf<&CRukToolSelection::m_mr, ReadMulticastReceiverArgs, CreateMulticastReceiver>::Row(
        "/mr", true, 5,
        "%s /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to Port (default is "
        "6000)"),
    SRowOf<&CRukToolSelection::m_ms, ReadMulticastSenderArgs, CreateMulticastSender>::Row(
        "/ms", true, 4,
        "%s /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip (default "
        "224.0.0.0) with ttl (default 0) "),
    SRowOf<&CRukToolSelection::m_mp, ReadMulticastRelayArgs, CreateMulticastRelay>::Row(
        "/mp", false, 6,
        "%s /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to Port (default is "
        "6000)"),
    SRowOf<&CRukToolSelection::m_udpr, ReadUdpReceiverArgs, CreateUdpReceiver>::Row("/udpr", true, 3,
                                                                                    "%s /udpr Port [Ip]"),
    SRowOf<&CRukToolSelection::m_udps, ReadUdpSenderArgs, CreateUdpSender>::Row("/udps", true, 2, "%s /udps Port Ip"),
    SRowOf<&CRukToolSelection::m_tcpr, ReadTcpReceiverArgs, CreateTcpReceiver>::Row(
        "/tcpr", true, 0,
        "%s /tcpr [Port] [Ip] // TCP echo receiver on Port (default 6000): a dotted quad Ip listens on that IPv4 "
        "address only, else IPv6 on Ip or on every address"),
    SRowOf<&CRukToolSelection::m_stampr, ReadStampReflectorArgs, CreateStampReflector>::Row(
        "/stampr", true, 0,
        "%s /stampr [Port] [Ip] // STAMP reflector on Port (default 862), stateful, for any STAMP sender: a dotted "
        "quad Ip makes it IPv4, else IPv6 on Ip or on every address"),
    SRowOf<&CRukToolSelection::m_stamps, ReadStampSenderArgs, CreateStampSender>::Row(
        "/stamps", true, 0,
        "%s /stamps [Port] [Ip] // STAMP (RFC 8762) sender to a reflector on Port (default 862): loss, delay and "
        "jitter per direction"),
};

const int kMyToolCount = sizeof kMyTools / sizeof kMyTools[0];
