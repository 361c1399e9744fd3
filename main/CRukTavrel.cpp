// The interactive TCP terminal client.
#include "CRukTavrel.h"

#include "CMyTcpSummary.h"
#include "CRukToolSelection.h"
#include "MyToolPeriods.h"
#include "RukRun.h"
#include "StdOutPrintf.h"

#include "Errors/XTOOErrors.h"
#include "platform/plat.h"
#include "socket2/CRukFdSockets.h"
#include "socket2/RukAddressText.h"

#include <cerrno>
#include <cstring>

namespace {

// The keyboard is polled every 50 ms, waking the socket thread for it.
const int64_t kKeyboardPeriod = 50000;
const int kWakeIfSooner = 1;

// The second code of Ctrl+F10, which ends the keyboard input.
const int kCtrlF10 = 0x67;

// Line ends sent for Enter and Ctrl+J.
const uint8_t kCR = 13;
const uint8_t kLF = 10;

// Opens a file of the client with the C runtime; when that fails, names the file and the
// system's reason on standard error.
FILE* OpenFile(const char* name, const char* mode, const char* role)
{
    FILE* file = fopen(name, mode);
    if (file == nullptr) {
        const int reason = errno;
        fprintf(stderr, "Error: cannot open %s file '%s': %s\n", role, name, strerror(reason));
        return nullptr;
    }
    // The client reads and writes large blocks itself: without a stream buffer each block is
    // one system call, instead of being copied and cut into the buffer's pieces.
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// The keyboard alone needs the small buffer; an input file is read in large blocks.
int SendCapacityFor(const char* input)
{
    return CRukToolSelection::IsKeyboardInput(input) ? CRukTavrel::kSendBufferSize : CRukTavrel::kFileBufferSize;
}

}  // namespace

CRukTavrel::CRukTavrel(CRukFdSockets* registry, const char* server, const char* input, const char* output)
    : CRukTcpSocket(registry),
      m_pSendBuffer(new uint8_t[SendCapacityFor(input)]),
      m_SendCapacity(SendCapacityFor(input)),
      m_SendStart(0),
      m_Pending(0),
      m_pReceiveBuffer(new uint8_t[kFileBufferSize]),
      m_pInput(nullptr),
      m_pOutput(nullptr),
      m_KeyboardTimer(nullptr, this, kKeyboardTimer),
      m_ProgressTimer(nullptr, this, kProgressTimer)
{
    if (!CRukToolSelection::IsKeyboardInput(input)) {
        m_pInput = OpenFile(input, "rb", "input");
        if (m_pInput == nullptr)
            throw 1;
    }
    if (!CRukToolSelection::IsConsoleOutput(output)) {
        m_pOutput = OpenFile(output, "wb", "output");
        if (m_pOutput == nullptr) {
            CloseFiles();
            throw 2;
        }
    }
    // From here on a failure must not leave the files open: the destructor does not run for an
    // object whose constructor failed.
    try {
        m_Name = CRukString::Formatted("Connection to %s", server);
        registry->AddSocket(this);
        m_KeyboardTimer.Attach(registry);
        m_ProgressTimer.Attach(registry);
        Connect(server);
    } catch (...) {
        CloseFiles();
        throw;
    }
}

CRukTavrel::~CRukTavrel()
{
    CloseFiles();
    // The timers (which detach themselves), the name and then the TCP socket go with the
    // members and the base.
}

void CRukTavrel::CloseFiles()
{
    if (m_pOutput != nullptr) {
        fclose(m_pOutput);
        m_pOutput = nullptr;
    }
    if (m_pInput != nullptr) {
        fclose(m_pInput);
        m_pInput = nullptr;
    }
}

const char* CRukTavrel::GetDescription()
{
    return m_Name.Text();
}

void CRukTavrel::StartRunning()
{
    m_KeyboardTimer.Start(kKeyboardPeriod, kWakeIfSooner);
    if (m_pSummary != nullptr) {
        m_pSummary->Connected(CMyToolSummary::Now());
        if (m_pSummary->HasProgress())
            m_ProgressTimer.Start(kHalfSecond, kWakeIfSooner);
    }
}

int CRukTavrel::Notify_Connected(uint32_t ipv4HostOrder, uint16_t port, const char* text)
{
    char address[16];
    StdOutPrintf("CRukTavrel::Notify_Connected(%s:%d)\n", FormatIPv4(address, ipv4HostOrder), (int)port);
    StartRunning();
    return eAll;
}

int CRukTavrel::Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text)
{
    char address[48];
    FormatIPv6(address, ipv6);
    StdOutPrintf("CRukTavrel::Notify_Connected6([%s]:%d)\n", address, (int)port);
    StartRunning();
    return eAll;
}

void CRukTavrel::OnTimer(int number)
{
    if (number == kProgressTimer) {
        if (m_pSummary != nullptr)
            m_pSummary->ShowProgress(CMyToolSummary::Now());
        return;
    }
    // Keys are appended after the pending bytes, so those start at the front first.
    CompactSendBuffer();
    uint8_t* const buffer = m_pSendBuffer.get();
    // One key adds at most two bytes, so stopping one byte short of a full keyboard buffer always
    // leaves room; keys that do not fit now stay queued for a later tick.
    while (m_Pending < kSendBufferSize - 1 && plat::_kbhit()) {
        const int code = plat::_getch();
        if (code < 0)
            break;  // the keyboard failed after all: nothing was read
        if (code != 0) {
            printf("%c", code);
            if (code == kLF) {
                buffer[m_Pending++] = kCR;
                buffer[m_Pending++] = kLF;
            } else if (code == kCR) {
                buffer[m_Pending++] = kCR;
                buffer[m_Pending++] = kLF;
                // The console shows Enter as CR LF, like the bytes sent.
                printf("\n");
            } else {
                buffer[m_Pending++] = (uint8_t)code;
            }
            continue;
        }
        // A function key: 0, then its scan code. Only Ctrl+F10 means something here.
        if (plat::_getch() == kCtrlF10) {
            m_KeyboardTimer.Stop();
            break;
        }
    }
    if (m_Pending > 0)
        SetFdMode(eWrite);
}

bool CRukTavrel::InputExhausted() const
{
    // A read error counts as the end: asking for write events with nothing ever to send would
    // keep the socket thread spinning on a writable socket.
    return m_pInput == nullptr || feof(m_pInput) || ferror(m_pInput);
}

void CRukTavrel::CompactSendBuffer()
{
    if (m_SendStart == 0)
        return;
    memmove(m_pSendBuffer.get(), m_pSendBuffer.get() + m_SendStart, (size_t)m_Pending);
    m_SendStart = 0;
}

int CRukTavrel::Notify_Write()
{
    uint8_t* const buffer = m_pSendBuffer.get();
    int64_t budget = kEventBudget;
    for (;;) {
        // Refilled once at least half the buffer is free, so that the bytes moved to its front
        // are never more than those read after them.
        if (!InputExhausted() && m_Pending <= m_SendCapacity / 2) {
            CompactSendBuffer();
            const size_t got = fread(buffer + m_Pending, 1, (size_t)(m_SendCapacity - m_Pending), m_pInput);
            if (got > 0)
                m_Pending += (int32_t)got;
        }
        if (m_Pending == 0)
            break;
        int sent;
        try {
            sent = Send(buffer + m_SendStart, m_Pending);
        } catch (XTOOSockErr& error) {
            // The connection failed under the send (a reset, typically): reported like every
            // other failure of the connection; the error goes on and ends the client.
            ReportError(error.GetCode());
            throw;
        }
        // Nothing taken: the socket would block (its next write event calls again) or the
        // limiter allows nothing now.
        if (sent <= 0)
            break;
        if (m_pSummary != nullptr)
            m_pSummary->Sent(sent);
        m_SendStart += sent;
        m_Pending -= sent;
        if (m_Pending == 0)
            m_SendStart = 0;
        budget -= sent;
        if (budget <= 0)
            break;
    }
    if (m_Pending == 0 && InputExhausted())
        return eDisableWrite;
    return eWrite;
}

int CRukTavrel::Notify_Read()
{
    // Both are flushed after every block, so that what arrived is shown, or stored, even when
    // the user ends the program without the peer closing.
    FILE* target = m_pOutput != nullptr ? m_pOutput : stdout;
    uint8_t* const buffer = m_pReceiveBuffer.get();
    int64_t budget = kEventBudget;
    for (;;) {
        int got;
        try {
            got = Recv(buffer, kFileBufferSize);
        } catch (XTOOSockErr& error) {
            ReportError(error.GetCode());
            throw;
        }
        if (got < 0) {
            if (m_pSummary != nullptr)
                m_pSummary->Ended(kRukWsaConnectionClosed, CMyToolSummary::Now());
            RaiseError("Close");
        }
        if (got == 0)
            break;
        if (m_pSummary != nullptr)
            m_pSummary->Received(got);
        fwrite(buffer, 1, (size_t)got, target);
        fflush(target);
        budget -= got;
        // Recv keeps the readable mark exact: without it nothing (not even the end of the
        // stream) is waiting, and another receive would only fail.
        if (budget <= 0 || !(GetFdMode() & eReadReady))
            break;
    }
    return eRead;
}

int CRukTavrel::Notify_Error()
{
    const int32_t code = plat::WSAGetLastError();
    ReportError(code);
    // The raised error is composed from the same code, whatever printing left behind.
    plat::WSASetLastError(code);
    RaiseError("Error");
}

void CRukTavrel::ReportError(int32_t code)
{
    if (m_pSummary != nullptr)
        m_pSummary->Ended(code, CMyToolSummary::Now());
    XTOOSockErr error("CRukTavrel::Notify_Error()", nullptr, nullptr, code);
    // The peer's close ends the connection without an error line.
    if (error.GetCode() == kRukWsaConnectionClosed)
        return;
    printf("%s\n", error.GetText());
    fflush(stdout);
    NoteToolFailure();
}
