// Start-up, run and shutdown of the selected tools.
#include "RukRun.h"

#include "CMyDatagramSummaries.h"
#include "CMyMulticastTools.h"
#include "CMyMulticastUdpProxy.h"
#include "CMySummaryText.h"
#include "CMyTcpReceiveSummary.h"
#include "CMyTcpReceiver.h"
#include "CMyTcpSummary.h"
#include "CMyUdpTools.h"
#include "CRukTavrel.h"
#include "CRukToolSelection.h"
#include "StdOutPrintf.h"

#include "Errors/RukSystemText.h"
#include "Errors/XTOOErrors.h"
#include "File2/CRukFile.h"
#include "File2/CRukInputStream.h"
#include "platform/plat.h"
#include "socket2/CRukSockThread.h"
#include "socket2/CRukSocketLibrary.h"
#include "socket2/RukResolve.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Exit codes of the run.
const int kExitNormal = 0;
const int kExitToolFailed = 1;
const int kExitUnknownFailure = 2;
const int kExitTextFailure = 3;
// A file of a tool failed while it ran: the code of a file that cannot be opened.
const int kExitFileFailed = 2;

// The gravest failure noted while the tools ran (0: none); raised by NoteToolFailure and
// NoteFileFailure, read once the program's socket thread has ended.
std::atomic<int> s_RunFailure{kExitNormal};

// Raises the run's failure code to code, unless a graver one is noted already.
void NoteRunFailure(int code)
{
    int noted = s_RunFailure.load();
    while (noted < code && !s_RunFailure.compare_exchange_weak(noted, code)) {
    }
}

// The longest the program runs: 24 hours.
const DWORD kRunLimitMilliseconds = 86400000;

// How long an interrupted run may take to end in order (stop the tools, print the summaries,
// restore the console) before the interrupt ends the program as it would without that order.
// Windows ends a process 5 s after its console is closed or the user logs off, whatever it does.
const DWORD kInterruptGraceMilliseconds = 3000;

// The event the user's interrupt sets while the tools run. Made once and never closed, so that
// the platform's interrupt thread can always set it, even while the run ends.
HANDLE InterruptEvent()
{
    static const HANDLE s_hEvent = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return s_hEvent;
}

// Tools get the low 16 bits of the port as read; messages show the value as read.
uint16_t ToolPort(int port)
{
    return static_cast<uint16_t>(port & 0xFFFF);
}

// Creates one option's tool. A socket error is reported and start-up goes on with the next
// option; anything else is dropped. A tool whose constructor failed has released all it built.
template <class Create>
void CreateGuarded(Create create)
{
    try {
        create();
    } catch (XTOOSockErr& error) {
        printf("Error: %s\n", error.GetText());
        NoteToolFailure();
    } catch (...) {
        NoteToolFailure();
    }
}

void CreateMulticastReceiver(CRukFdSockets* registry, const CRukToolSelection::SMulticastRecv& mr,
                             CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(mr.m_port);
    CMyMulticastTestRecv* receiver = new CMyMulticastTestRecv(registry, mr.m_mcIp, port, mr.m_ifIp);
    if (mr.m_quiet)
        receiver->m_bQuiet = true;
    const CRukString where = CMySummaryText::Endpoint(mr.m_mcIp, port);
    receiver->SetSummary(
        summaries.Add(new CMyReceiveSummary(CRukString::Formatted("Multicast receiver on %S", &where), true)));
    printf("Multicast receiver is created\n");
}

// The load of the senders under the options "--count", "--interval" and "--size".
SMySendLoad LoadOf(const CRukToolSelection::SOptions& options)
{
    return SMySendLoad{options.m_count, options.m_interval, options.m_size};
}

void CreateMulticastSender(CRukFdSockets* registry, const CRukToolSelection::SMulticastSend& ms,
                           const CRukToolSelection::SOptions& options, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(ms.m_port);
    CMyMulticastTestSend* sender = new CMyMulticastTestSend(registry, ms.m_mcIp, port, ms.m_ifIp, ms.m_ttl);
    const CRukString where = CMySummaryText::Endpoint(ms.m_mcIp, port);
    sender->SetSummary(summaries.Add(new CMySendSummary(CRukString::Formatted("Multicast sender to %S", &where))));
    if (options.m_load) {
        sender->SetLoad(LoadOf(options));
        sender->m_pSummary->ShowSendRate();
    }
    printf("Multicast sender is created\n");
}

// The relay on Port copies to the group on Port+1 and Port+2.
void CreateRelay(CRukFdSockets* registry, const CRukToolSelection::SMulticastProxy& mp, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(mp.m_port);
    CMyMulticastUdpSrcProxy* relay = new CMyMulticastUdpSrcProxy(registry, mp.m_mcIp, port, mp.m_ifIp);
    const CRukString where = CMySummaryText::Endpoint(mp.m_mcIp, port);
    relay->SetSummary(summaries.Add(new CMyRelaySummary(CRukString::Formatted("Multicast relay on %S", &where))));
    printf("CMyMulticastUdpSrcProxy is created\n");
    for (unsigned step = 1; step <= 2; ++step) {
        const int destinationPort = static_cast<int>(static_cast<unsigned>(mp.m_port) + step);
        if (relay->AddDstProxy(mp.m_mcIp, ToolPort(destinationPort), mp.m_ifIp))
            printf("CMyMulticastUdpSrcProxyis created for port %d\n", destinationPort);
    }
}

// The relay's guard prints the error text in the console's OEM code page, and names any other
// failure.
void CreateRelayGuarded(CRukFdSockets* registry, const CRukToolSelection::SMulticastProxy& mp,
                        CMyRunSummaries& summaries)
{
    try {
        CreateRelay(registry, mp, summaries);
    } catch (XTOOSockErr& error) {
        CRukString text = CRukString::WideToAnsi(CRukString::Utf8ToWide(CRukString(error.GetText())));
        if (!text.IsEmpty()) {
            char* data = text.GetWritableData();
            plat::CharToOemA(data, data);
        }
        printf("Error: %s\n", text.Text());
        NoteToolFailure();
    } catch (...) {
        printf("catch(...)\n");
        NoteToolFailure();
    }
}

void CreateUdpReceiver(CRukFdSockets* registry, const CRukToolSelection::SUdpTool& udpr, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(udpr.m_port);
    if (udpr.m_ipv6) {
        CMyUdpRecv6* receiver = new CMyUdpRecv6(registry, port, udpr.m_ip6);
        const CRukString where = CMySummaryText::Endpoint(udpr.m_ip6, port);
        receiver->SetSummary(summaries.Add(new CMyReceiveSummary(CRukString::Formatted("UDP receiver on %S", &where))));
        StdOutPrintf("UDP receiver is created on %J:%d\n", udpr.m_ip6, udpr.m_port);
    } else {
        // The IPv4 receiver listens on every local address; the address given only shows in the
        // message, and the summary names what is bound.
        CMyUdpRecv* receiver = new CMyUdpRecv(registry, port);
        const CRukString where = CMySummaryText::Endpoint(uint32_t(0), port);
        receiver->SetSummary(summaries.Add(new CMyReceiveSummary(
            CRukString::Formatted("UDP receiver on %S (every IPv4 address of this machine)", &where))));
        StdOutPrintf("UDP receiver is created on %I:%d\n", udpr.m_ip, udpr.m_port);
    }
}

// Looks up the host name that "/udps" was given instead of an address: its first IPv6 address,
// else its first IPv4 address, which makes the sender an IPv4 one. False, with the reason on
// standard error, when it has neither.
bool LookUpSenderHost(const char* host, CRukToolSelection::SUdpTool* udps)
{
    // A host name is made of letters, digits, dots, hyphens and underscores, with a letter (no
    // top-level domain is all digits). Anything else is a mistyped address, which a resolver
    // may still read as one of its own: "10.20.30" as 10.20.0.30, or "[::1]:80" as ::1 without
    // its port.
    const char* const kNameBytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    if (host[strspn(host, kNameBytes)] != 0 || host[strspn(host, "0123456789.-_")] == 0) {
        fprintf(stderr, "Error: UDP sender: '%s' is neither an address nor a host name\n", host);
        return false;
    }
    CRukString work;
    if (uint8_t** list = CRuk_gethostbyname2(host, work)) {
        udps->m_ipv6 = true;
        memcpy(udps->m_ip6, list[0], sizeof udps->m_ip6);
        return true;
    }
    if (uint8_t** list = CRuk_gethostbynameMapped(host, work)) {
        // The last four bytes of the IPv4-mapped form are the IPv4 address, in network order.
        udps->m_ipv6 = false;
        udps->m_ip = uint32_t(list[0][12]) << 24 | uint32_t(list[0][13]) << 16 | uint32_t(list[0][14]) << 8 |
                     uint32_t(list[0][15]);
        return true;
    }
    const CRukString where = CRukString::Formatted("UDP sender: host '%s' not found:", host);
    fprintf(stderr, "Error: %s\n", XTOOSockDnsErr(where.Text(), nullptr).GetText());
    return false;
}

// Gives a UDP sender its record and, under the load options, its load.
template <class Sender>
void PrepareUdpSender(Sender* sender, const CRukString& where, const CRukToolSelection::SOptions& options,
                      CMyRunSummaries& summaries)
{
    CMyEchoSummary* summary = summaries.Add(new CMyEchoSummary(CRukString::Formatted("UDP sender to %S", &where)));
    sender->SetSummary(summary);
    if (options.m_load) {
        sender->SetLoad(LoadOf(options));
        summary->ShowSendRate();
    }
}

void CreateUdpSender(CRukFdSockets* registry, CRukToolSelection::SUdpTool udps,
                     const CRukToolSelection::SOptions& options, CMyRunSummaries& summaries)
{
    if (udps.m_host != nullptr && !LookUpSenderHost(udps.m_host, &udps)) {
        NoteToolFailure();
        return;
    }
    // The command line could not know the family of a host name.
    if (!udps.m_ipv6 && options.m_size > CRukToolSelection::kMaxSizeIPv4) {
        fprintf(stderr, "Error: UDP sender: --size %d is more than an IPv4 datagram holds (65,507 bytes)\n",
                int(options.m_size));
        NoteToolFailure();
        return;
    }
    const uint16_t port = ToolPort(udps.m_port);
    if (udps.m_ipv6) {
        CMyUdpSend6* sender = new CMyUdpSend6(registry, udps.m_ip6, port);
        PrepareUdpSender(sender, CMySummaryText::Endpoint(udps.m_ip6, port), options, summaries);
        StdOutPrintf("UDP sender is created to send to %J:%d\n", udps.m_ip6, udps.m_port);
    } else {
        CMyUdpSend* sender = new CMyUdpSend(registry, udps.m_ip, port);
        PrepareUdpSender(sender, CMySummaryText::Endpoint(udps.m_ip, port), options, summaries);
        StdOutPrintf("UDP sender is created to send to %I:%d\n", udps.m_ip, udps.m_port);
    }
}

void CreateTcpReceiver(CRukFdSockets* registry, const CRukToolSelection::SUdpTool& tcpr, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(tcpr.m_port);
    CMyTcpRecv* receiver;
    CRukString where;
    if (tcpr.m_ipv6) {
        receiver = new CMyTcpRecv(registry, tcpr.m_ip6, port);
        where = CMySummaryText::Endpoint(tcpr.m_ip6, port);
    } else {
        // Unlike the UDP receiver, the IPv4 TCP receiver listens on the address given only.
        receiver = new CMyTcpRecv(registry, tcpr.m_ip, port);
        where = CMySummaryText::Endpoint(tcpr.m_ip, port);
    }
    receiver->SetSummary(summaries.Add(new CMyTcpReceiveSummary(where)));
    if (tcpr.m_ipv6)
        StdOutPrintf("TCP receiver is created on %J:%d\n", tcpr.m_ip6, tcpr.m_port);
    else
        StdOutPrintf("TCP receiver is created on %I:%d\n", tcpr.m_ip, tcpr.m_port);
}

// Writes text to the file name whole or not at all: into a temporary file beside it, which then
// takes the name's place in one step. False, with the reason on standard error and the
// temporary file removed, when that cannot be done.
bool WriteJsonFile(const char* name, const std::string& text)
{
    const CRukString temporary = CRukString::Formatted("%s.tmp", name);
    CRukString reason;
    {
        CRukFile file(temporary.Text(), "W|C|notstdhandle");
        if (!file.IsOpen() || file.Write(text.data(), DWORD(text.size())) != DWORD(text.size()))
            reason = RukSystemReason(file.GetCode());
    }
    const CRukString wideTemporary = CRukString::Utf8ToWide(temporary);
    const CRukString wideName = CRukString::Utf8ToWide(CRukString(name));
    const WCHAR* from = reinterpret_cast<const WCHAR*>(wideTemporary.Text());
    if (reason.IsEmpty() &&
        !plat::MoveFileExW(from, reinterpret_cast<const WCHAR*>(wideName.Text()), MOVEFILE_REPLACE_EXISTING))
        reason = RukSystemReason(plat::GetLastError());
    if (reason.IsEmpty())
        return true;
    plat::DeleteFileW(from);
    fprintf(stderr, "Error: cannot write JSON file '%s': %s\n", name, reason.Text());
    return false;
}

// The size of the TCP client's input file, -1 when it has none or its size cannot be known.
int64_t InputSize(const char* input)
{
    if (CRukToolSelection::IsStandardInput(input))
        return -1;
    CRukFile file(input, "R|SrSw");
    if (!file.IsOpen() || !file.Seek(0, 2))
        return -1;
    return file.Tell();
}

void CreateTcpClient(CRukFdSockets* registry, const CRukToolSelection& selection, CMyRunSummaries& summaries)
{
    const CRukToolSelection::STcpClient& tcp = selection.m_tcp;
    // The record is made before the client, whose constructor connects, so that its making does
    // not delay the connection's first bytes; it joins the run's records with its client only.
    std::unique_ptr<CMyTcpSummary> summary(new CMyTcpSummary(tcp.m_server));
    // Standard input that is not a console is an input stream, like a file.
    const bool inputFile =
        !CRukToolSelection::IsStandardInput(tcp.m_input) || CRukInputStream::StandardInputKind() != plat::eInputConsole;
    const bool outputFile = !CRukToolSelection::IsStandardOutput(tcp.m_output);
    summary->SetInputSize(InputSize(tcp.m_input));
    if (CMyTcpSummary::WantsProgress(StdErrIsConsole(), inputFile, outputFile, StdOutIsConsole()))
        summary->EnableProgress();
    CRukTavrel* client =
        new CRukTavrel(registry, tcp.m_server, tcp.m_input, tcp.m_output, selection.m_options.m_halfClose);
    client->SetSummary(summaries.Add(summary.release()));
}

// Builds the library and the program's socket thread, creates the tools (and their records),
// runs the thread until it ends or the user interrupts it, and shuts down in order: leaving
// this function destroys the thread object (which deletes every socket left) and then the
// library context, also when an exception leaves it. end tells how and when the run ended;
// *ran says whether the tools ran at all.
void RunTools(const CRukToolSelection& selection, CMyRunSummaries& summaries, SMyRunEnd& end, bool* ran)
{
    CRukSocketLibrary library;
    CRukSocketLibrary::SetInstance(&library);
    CRukSockThread thread(nullptr);
    CRukFdSockets* registry = thread.GetSockets();
    // The thread is made before the tools and waits for them: a new thread takes milliseconds
    // under some systems, and a connection made by a tool would sit idle meanwhile.
    if (!thread.CreateHeld())
        throw "!thr.Create()";

    // The TCP client has no guard of its own: when it cannot be created the run ends.
    if (selection.m_tcp.m_present)
        CreateTcpClient(registry, selection, summaries);
    if (selection.m_mr.m_present)
        CreateGuarded([&] { CreateMulticastReceiver(registry, selection.m_mr, summaries); });
    if (selection.m_ms.m_present)
        CreateGuarded([&] { CreateMulticastSender(registry, selection.m_ms, selection.m_options, summaries); });
    if (selection.m_mp.m_present)
        CreateRelayGuarded(registry, selection.m_mp, summaries);
    if (selection.m_udpr.m_present)
        CreateGuarded([&] { CreateUdpReceiver(registry, selection.m_udpr, summaries); });
    if (selection.m_udps.m_present)
        CreateGuarded([&] { CreateUdpSender(registry, selection.m_udps, selection.m_options, summaries); });
    if (selection.m_tcpr.m_present)
        CreateGuarded([&] { CreateTcpReceiver(registry, selection.m_tcpr, summaries); });

    // From now on Ctrl+C (or SIGTERM) ends the run in order, so that it can say what the tools
    // got through; before, nothing has run that a summary could tell of.
    HANDLE interrupt = InterruptEvent();
    if (interrupt != nullptr)
        plat::SetOrderlyInterrupt(interrupt, kInterruptGraceMilliseconds);
    thread.Release();
    // The thread ends by itself once its registry holds no socket.
    const HANDLE waits[2] = {thread.ThreadHandle(), interrupt};
    const DWORD woke = plat::WaitForMultipleObjects(interrupt != nullptr ? 2 : 1, waits, FALSE, kRunLimitMilliseconds);
    end.m_Time = CMyToolSummary::Now();
    end.m_Interrupted = woke == WAIT_OBJECT_0 + 1;
    *ran = true;
}

}  // namespace

void NoteToolFailure()
{
    NoteRunFailure(kExitToolFailed);
}

void NoteFileFailure()
{
    NoteRunFailure(kExitFileFailed);
}

int RunToolSelection(const CRukToolSelection& selection)
{
    s_RunFailure.store(kExitNormal);
    int exitCode = kExitNormal;
    // The records outlive the tools and the socket thread: they are printed after both are gone.
    CMyRunSummaries summaries;
    SMyRunEnd end = {0, false};
    bool ran = false;
    try {
        RunTools(selection, summaries, end, &ran);
    } catch (const char* text) {
        printf("%s\n", text);
        exitCode = kExitTextFailure;
    } catch (XTOOSockErr& error) {
        // The library could not start, or the TCP client could not be created (its server not
        // resolved, its connect refused at once).
        printf("Error: %s\n", error.GetText());
        exitCode = kExitToolFailed;
    } catch (...) {
        printf("catch(...)\n");
        exitCode = kExitUnknownFailure;
    }
    CRukSocketLibrary::SetInstance(nullptr);
    // What the tools got through, on standard error, once no thread counts into the records.
    if (ran)
        summaries.Print(end);
    if (ran && selection.m_options.m_json != nullptr && !WriteJsonFile(selection.m_options.m_json, summaries.Json(end)))
        NoteFileFailure();
    if (exitCode == kExitNormal)
        exitCode = s_RunFailure.load();
    return exitCode;
}
