// Start-up, run and shutdown of the selected tools.
#include "RukRun.h"

#include "CMyMulticastTools.h"
#include "CMyMulticastUdpProxy.h"
#include "CMyUdpTools.h"
#include "CRukTavrel.h"
#include "CRukToolSelection.h"
#include "StdOutPrintf.h"

#include "Errors/XTOOErrors.h"
#include "platform/plat.h"
#include "socket2/CRukSockThread.h"
#include "socket2/CRukSocketLibrary.h"

#include <atomic>
#include <cstdio>

namespace {

// Exit codes of the run.
const int kExitNormal = 0;
const int kExitToolFailed = 1;
const int kExitUnknownFailure = 2;
const int kExitTextFailure = 3;

// Set by NoteToolFailure; read once the program's socket thread has ended.
std::atomic<bool> s_ToolFailed{false};

// The longest the program runs: 24 hours.
const DWORD kRunLimitMilliseconds = 86400000;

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

void CreateMulticastReceiver(CRukFdSockets* registry, const CRukToolSelection::SMulticastRecv& mr)
{
    CMyMulticastTestRecv* receiver = new CMyMulticastTestRecv(registry, mr.m_mcIp, ToolPort(mr.m_port), mr.m_ifIp);
    if (mr.m_quiet)
        receiver->m_bQuiet = true;
    printf("Multicast receiver is created\n");
}

void CreateMulticastSender(CRukFdSockets* registry, const CRukToolSelection::SMulticastSend& ms)
{
    new CMyMulticastTestSend(registry, ms.m_mcIp, ToolPort(ms.m_port), ms.m_ifIp, ms.m_ttl);
    printf("Multicast sender is created\n");
}

// The relay on Port copies to the group on Port+1 and Port+2.
void CreateRelay(CRukFdSockets* registry, const CRukToolSelection::SMulticastProxy& mp)
{
    CMyMulticastUdpSrcProxy* relay =
        new CMyMulticastUdpSrcProxy(registry, mp.m_mcIp, ToolPort(mp.m_port), mp.m_ifIp);
    printf("CMyMulticastUdpSrcProxy is created\n");
    for (unsigned step = 1; step <= 2; ++step) {
        const int port = static_cast<int>(static_cast<unsigned>(mp.m_port) + step);
        if (relay->AddDstProxy(mp.m_mcIp, ToolPort(port), mp.m_ifIp))
            printf("CMyMulticastUdpSrcProxyis created for port %d\n", port);
    }
}

// The relay's guard prints the error text in the console's OEM code page, and names any other
// failure.
void CreateRelayGuarded(CRukFdSockets* registry, const CRukToolSelection::SMulticastProxy& mp)
{
    try {
        CreateRelay(registry, mp);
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

void CreateUdpReceiver(CRukFdSockets* registry, const CRukToolSelection::SUdpTool& udpr)
{
    if (udpr.m_ipv6) {
        new CMyUdpRecv6(registry, ToolPort(udpr.m_port), udpr.m_ip6);
        StdOutPrintf("UDP receiver is created on %J:%d\n", udpr.m_ip6, udpr.m_port);
    } else {
        // The IPv4 receiver listens on every local address; the address only shows in the message.
        new CMyUdpRecv(registry, ToolPort(udpr.m_port));
        StdOutPrintf("UDP receiver is created on %I:%d\n", udpr.m_ip, udpr.m_port);
    }
}

void CreateUdpSender(CRukFdSockets* registry, const CRukToolSelection::SUdpTool& udps)
{
    if (udps.m_ipv6) {
        new CMyUdpSend6(registry, udps.m_ip6, ToolPort(udps.m_port));
        StdOutPrintf("UDP sender is created to send to %J:%d\n", udps.m_ip6, udps.m_port);
    } else {
        new CMyUdpSend(registry, udps.m_ip, ToolPort(udps.m_port));
        StdOutPrintf("UDP sender is created to send to %I:%d\n", udps.m_ip, udps.m_port);
    }
}

// Builds the library and the program's socket thread, creates the tools, runs the thread and
// shuts down in order: leaving this function destroys the thread object (which deletes every
// socket left) and then the library context, also when an exception leaves it.
void RunTools(const CRukToolSelection& selection)
{
    CRukSocketLibrary library;
    CRukSocketLibrary::SetInstance(&library);
    CRukSockThread thread(nullptr);
    CRukFdSockets* registry = thread.GetSockets();

    // The TCP client has no guard of its own: when it cannot be created the run ends.
    if (selection.m_tcp.m_present)
        new CRukTavrel(registry, selection.m_tcp.m_server, selection.m_tcp.m_input, selection.m_tcp.m_output);
    if (selection.m_mr.m_present)
        CreateGuarded([&] { CreateMulticastReceiver(registry, selection.m_mr); });
    if (selection.m_ms.m_present)
        CreateGuarded([&] { CreateMulticastSender(registry, selection.m_ms); });
    if (selection.m_mp.m_present)
        CreateRelayGuarded(registry, selection.m_mp);
    if (selection.m_udpr.m_present)
        CreateGuarded([&] { CreateUdpReceiver(registry, selection.m_udpr); });
    if (selection.m_udps.m_present)
        CreateGuarded([&] { CreateUdpSender(registry, selection.m_udps); });

    if (!thread.Create())
        throw "!thr.Create()";
    // The thread ends by itself once its registry holds no socket.
    plat::WaitForSingleObject(thread.ThreadHandle(), kRunLimitMilliseconds);
}

}  // namespace

void NoteToolFailure()
{
    s_ToolFailed.store(true);
}

int RunToolSelection(const CRukToolSelection& selection)
{
    s_ToolFailed.store(false);
    int exitCode = kExitNormal;
    try {
        RunTools(selection);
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
    if (exitCode == kExitNormal && s_ToolFailed.load())
        exitCode = kExitToolFailed;
    return exitCode;
}
