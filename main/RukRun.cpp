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
#include "File2/CRukDocumentFile.h"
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

// The reason the tool being created gives for not being made (NoteCreationError); cleared
// before each tool. Process's first thread.
CRukString s_CreationError;
// Whether the JSON document was asked for and could not be written.
bool s_DocumentFailed = false;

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

// Marks the record that the failed creation of a tool added, if it added one (the record added
// last, when it is not the one that was last before), as not created for the reason error, or
// for the reason the tool noted when it gave one.
void MarkNotCreated(CMyRunSummaries& summaries, CMyToolSummary* before, const CRukString& error)
{
    CMyToolSummary* record = summaries.Last();
    if (record != nullptr && record != before)
        record->NotCreated(s_CreationError.IsEmpty() ? error : s_CreationError);
}

// Creates one option's tool. A socket error is reported and start-up goes on with the next
// option; anything else is dropped. A tool whose constructor failed has released all it built;
// its record stays and says why it was not made.
template <class Create>
void CreateGuarded(CMyRunSummaries& summaries, Create create)
{
    CMyToolSummary* const before = summaries.Last();
    s_CreationError = CRukString();
    try {
        create();
    } catch (XTOOSockErr& error) {
        printf("Error: %s\n", error.GetText());
        NoteToolFailure();
        MarkNotCreated(summaries, before, CRukString(error.GetText()));
    } catch (...) {
        NoteToolFailure();
        MarkNotCreated(summaries, before, CRukString("unknown failure"));
    }
}

void CreateMulticastReceiver(CRukFdSockets* registry, const CRukToolSelection::SMulticastRecv& mr,
                             CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(mr.m_port);
    const CRukString where = CMySummaryText::Endpoint(mr.m_mcIp, port);
    CMyReceiveSummary* summary =
        summaries.Add(new CMyReceiveSummary(CRukString::Formatted("Multicast receiver on %S", &where), true));
    CMyMulticastTestRecv* receiver = new CMyMulticastTestRecv(registry, mr.m_mcIp, port, mr.m_ifIp);
    if (mr.m_quiet)
        receiver->m_bQuiet = true;
    receiver->SetSummary(summary);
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
    const CRukString where = CMySummaryText::Endpoint(ms.m_mcIp, port);
    CMySendSummary* summary =
        summaries.Add(new CMySendSummary(CRukString::Formatted("Multicast sender to %S", &where)));
    CMyMulticastTestSend* sender = new CMyMulticastTestSend(registry, ms.m_mcIp, port, ms.m_ifIp, ms.m_ttl);
    sender->SetSummary(summary);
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
    const CRukString where = CMySummaryText::Endpoint(mp.m_mcIp, port);
    CMyRelaySummary* summary =
        summaries.Add(new CMyRelaySummary(CRukString::Formatted("Multicast relay on %S", &where)));
    CMyMulticastUdpSrcProxy* relay = new CMyMulticastUdpSrcProxy(registry, mp.m_mcIp, port, mp.m_ifIp);
    relay->SetSummary(summary);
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
    CMyToolSummary* const before = summaries.Last();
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
        MarkNotCreated(summaries, before, CRukString(error.GetText()));
    } catch (...) {
        printf("catch(...)\n");
        NoteToolFailure();
        MarkNotCreated(summaries, before, CRukString("unknown failure"));
    }
}

void CreateUdpReceiver(CRukFdSockets* registry, const CRukToolSelection::SUdpTool& udpr, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(udpr.m_port);
    if (udpr.m_ipv6) {
        const CRukString where = CMySummaryText::Endpoint(udpr.m_ip6, port);
        CMyReceiveSummary* summary =
            summaries.Add(new CMyReceiveSummary(CRukString::Formatted("UDP receiver on %S", &where)));
        CMyUdpRecv6* receiver = new CMyUdpRecv6(registry, port, udpr.m_ip6);
        receiver->SetSummary(summary);
        StdOutPrintf("UDP receiver is created on %J:%d\n", udpr.m_ip6, udpr.m_port);
    } else {
        // The IPv4 receiver listens on every local address; the address given only shows in the
        // message, and the summary names what is bound.
        const CRukString where = CMySummaryText::Endpoint(uint32_t(0), port);
        CMyReceiveSummary* summary = summaries.Add(new CMyReceiveSummary(
            CRukString::Formatted("UDP receiver on %S (every IPv4 address of this machine)", &where)));
        CMyUdpRecv* receiver = new CMyUdpRecv(registry, port);
        receiver->SetSummary(summary);
        StdOutPrintf("UDP receiver is created on %I:%d\n", udpr.m_ip, udpr.m_port);
    }
}

// Looks up the host name that "/udps" was given instead of an address: its first IPv6 address,
// else its first IPv4 address, which makes the sender an IPv4 one. False, with the reason in
// *reason, when it has neither.
bool LookUpSenderHost(const char* host, CRukToolSelection::SUdpTool* udps, CRukString* reason)
{
    // A host name is made of letters, digits, dots, hyphens and underscores, with a letter (no
    // top-level domain is all digits). Anything else is a mistyped address, which a resolver
    // may still read as one of its own: "10.20.30" as 10.20.0.30, or "[::1]:80" as ::1 without
    // its port.
    const char* const kNameBytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    if (host[strspn(host, kNameBytes)] != 0 || host[strspn(host, "0123456789.-_")] == 0) {
        *reason = CRukString::Formatted("UDP sender: '%s' is neither an address nor a host name", host);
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
    *reason = CRukString(XTOOSockDnsErr(where.Text(), nullptr).GetText());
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

// A UDP sender to where that could not be made for reason: said on standard error and in its
// record.
void NotCreatedSender(const CRukString& where, const CRukString& reason, CMyRunSummaries& summaries)
{
    fprintf(stderr, "Error: %s\n", reason.Text());
    NoteToolFailure();
    summaries.Add(new CMyEchoSummary(CRukString::Formatted("UDP sender to %S", &where)))->NotCreated(reason);
}

void CreateUdpSender(CRukFdSockets* registry, CRukToolSelection::SUdpTool udps,
                     const CRukToolSelection::SOptions& options, CMyRunSummaries& summaries)
{
    const uint16_t port = ToolPort(udps.m_port);
    CRukString reason;
    if (udps.m_host != nullptr && !LookUpSenderHost(udps.m_host, &udps, &reason)) {
        NotCreatedSender(CRukString::Formatted("%s:%d", udps.m_host, int(port)), reason, summaries);
        return;
    }
    // The command line could not know the family of a host name.
    if (!udps.m_ipv6 && options.m_size > CRukToolSelection::kMaxSizeIPv4) {
        reason = CRukString::Formatted("UDP sender: --size %d is more than an IPv4 datagram holds (65,507 bytes)",
                                       int(options.m_size));
        NotCreatedSender(CMySummaryText::Endpoint(udps.m_ip, port), reason, summaries);
        return;
    }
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
    // Unlike the UDP receiver, the IPv4 TCP receiver listens on the address given only.
    const CRukString where =
        tcpr.m_ipv6 ? CMySummaryText::Endpoint(tcpr.m_ip6, port) : CMySummaryText::Endpoint(tcpr.m_ip, port);
    CMyTcpReceiveSummary* summary = summaries.Add(new CMyTcpReceiveSummary(where));
    CMyTcpRecv* receiver =
        tcpr.m_ipv6 ? new CMyTcpRecv(registry, tcpr.m_ip6, port) : new CMyTcpRecv(registry, tcpr.m_ip, port);
    receiver->SetSummary(summary);
    if (tcpr.m_ipv6)
        StdOutPrintf("TCP receiver is created on %J:%d\n", tcpr.m_ip6, tcpr.m_port);
    else
        StdOutPrintf("TCP receiver is created on %I:%d\n", tcpr.m_ip, tcpr.m_port);
}

// Writes the document text to the name prepared for it; false, with the reason on standard
// error, when it cannot be written whole.
bool WriteJsonFile(CRukDocumentFile& document, const char* name, const std::string& text)
{
    CRukString reason;
    if (document.Write(text.data(), DWORD(text.size()), &reason))
        return true;
    fprintf(stderr, "Error: cannot write JSON file '%s': %s\n", name, reason.Text());
    return false;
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
    if (CMyTcpSummary::WantsProgress(StdErrIsConsole(), inputFile, outputFile, StdOutIsConsole()))
        summary->EnableProgress();
    // A client that cannot be made ends the run; its record stays and says why.
    s_CreationError = CRukString();
    CRukTavrel* client;
    try {
        client = new CRukTavrel(registry, tcp.m_server, tcp.m_input, tcp.m_output, selection.m_options.m_halfClose);
    } catch (XTOOSockErr& error) {
        summaries.Add(summary.release())->NotCreated(CRukString(error.GetText()));
        throw;
    } catch (...) {
        summaries.Add(summary.release())
            ->NotCreated(s_CreationError.IsEmpty() ? CRukString("unknown failure") : s_CreationError);
        throw;
    }
    client->SetSummary(summaries.Add(summary.release()));
}

// Builds the library and the program's socket thread, creates the tools (and their records),
// runs the thread until it ends or the user interrupts it, and shuts down in order: leaving
// this function destroys the thread object (which deletes every socket left) and then the
// library context, also when an exception leaves it. end tells how and when the run ended.
void RunTools(const CRukToolSelection& selection, CMyRunSummaries& summaries, SMyRunEnd& end)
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
        CreateGuarded(summaries, [&] { CreateMulticastReceiver(registry, selection.m_mr, summaries); });
    if (selection.m_ms.m_present)
        CreateGuarded(summaries,
                      [&] { CreateMulticastSender(registry, selection.m_ms, selection.m_options, summaries); });
    if (selection.m_mp.m_present)
        CreateRelayGuarded(registry, selection.m_mp, summaries);
    if (selection.m_udpr.m_present)
        CreateGuarded(summaries, [&] { CreateUdpReceiver(registry, selection.m_udpr, summaries); });
    if (selection.m_udps.m_present)
        CreateGuarded(summaries, [&] { CreateUdpSender(registry, selection.m_udps, selection.m_options, summaries); });
    if (selection.m_tcpr.m_present)
        CreateGuarded(summaries, [&] { CreateTcpReceiver(registry, selection.m_tcpr, summaries); });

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

void NoteCreationError(const CRukString& text)
{
    s_CreationError = text;
}

bool RunDocumentFailed()
{
    return s_DocumentFailed;
}

int RunToolSelection(const CRukToolSelection& selection)
{
    s_RunFailure.store(kExitNormal);
    s_DocumentFailed = false;
    // Whether the document can be made where it is asked for is known before any tool starts:
    // a run whose figures could not be kept sends nothing.
    const char* json = selection.m_options.m_json;
    CRukDocumentFile document;
    CRukString reason;
    if (json != nullptr && !document.Prepare(json, &reason)) {
        fprintf(stderr, "Error: cannot write JSON file '%s': %s\n", json, reason.Text());
        s_DocumentFailed = true;
        return kExitFileFailed;
    }
    int exitCode = kExitNormal;
    // The records outlive the tools and the socket thread: they are printed after both are gone.
    CMyRunSummaries summaries;
    SMyRunEnd end = {0, false};
    try {
        RunTools(selection, summaries, end);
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
    // What the tools got through, on standard error, once no thread counts into the records;
    // also for a run whose tool could not be made (its record says why).
    summaries.Print(end);
    if (exitCode == kExitNormal)
        exitCode = s_RunFailure.load();
    // A document asked for and not written always shows in the exit code, whatever else
    // happened, and also when the run was interrupted.
    if (json != nullptr && !WriteJsonFile(document, json, summaries.Json(end))) {
        s_DocumentFailed = true;
        exitCode = kExitFileFailed;
    }
    return exitCode;
}
