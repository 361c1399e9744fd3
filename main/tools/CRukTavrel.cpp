// The interactive TCP terminal client.
#include "tools/CRukTavrel.h"

#include "console/StdOutPrintf.h"
#include "report/CMyTcpSummary.h"
#include "tools/MyToolPeriods.h"

#include "Errors/RukSystemText.h"
#include "Errors/XTOOErrors.h"
#include "File2/CRukFile.h"
#include "socket2/RukResolve.h"
#include "platform/plat.h"
#include "socket2/CRukFdSockets.h"
#include "text/RukAddressText.h"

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

// Opens the output file with the C runtime; when that fails, names the file and the system's
// reason on standard error and in the run's notes.
FILE* OpenOutput(const char* name, CMyRunNotes* notes)
{
    FILE* file = RukOpenStream(name, "wb");
    if (file == nullptr) {
        const CRukString error = CRukString::Formatted("cannot open output file '%s': %s", name, strerror(errno));
        fprintf(stderr, "Error: %s\n", error.Text());
        notes->NoteCreationError(error);
    }
    return file;
}

// Whether the keyboard is the only input: the small buffer does for it; an input file or stream
// is read in large blocks.
bool KeyboardOnly(const char* input)
{
    return CRukTavrel::IsStandardInput(input) && CRukInputStream::StandardInputKind() == plat::eInputConsole;
}

int SendCapacityFor(const char* input)
{
    return KeyboardOnly(input) ? CRukTavrel::kSendBufferSize : CRukTavrel::kFileBufferSize;
}

}  // namespace

CRukTavrel::CRukTavrel(const SMyToolContext<CMyTcpSummary>& context, const char* server, const char* input,
                       const char* output, bool halfClose, bool recvOnly)
    : CRukTcpSocket(context.m_pRegistry),
      m_pSendBuffer(new uint8_t[SendCapacityFor(input)]),
      m_SendCapacity(SendCapacityFor(input)),
      m_SendStart(0),
      m_Pending(0),
      m_pReceiveBuffer(new uint8_t[kFileBufferSize]),
      m_pOutput(nullptr),
      m_KeyboardTimer(nullptr, this, kKeyboardTimer),
      m_ProgressTimer(nullptr, this, kProgressTimer),
      m_InputTimer(nullptr, this, kInputTimer)
{
    m_pSummary = context.m_pRecord;
    m_pNotes = context.m_pNotes;
    OpenInput(input, recvOnly);
    // The size is learnt from the input opened here, and only of a regular file: a FIFO opened
    // a second time would wait for a writer that has come and gone.
    m_pSummary->SetInputSize(m_Input.FileSize());
    m_HalfCloseAtEnd = m_HalfCloseAtEnd || halfClose;
    m_FinishUpload = halfClose;
    m_OutputName = output;
    if (!IsStandardOutput(output)) {
        m_pOutput = OpenOutput(output, m_pNotes);
        if (m_pOutput == nullptr) {
            CloseFiles();
            throw 2;
        }
    }
    // From here on a failure must not leave the files open: the destructor does not run for an
    // object whose constructor failed.
    try {
        m_Name = CRukString::Formatted("Connection to %s", server);
        context.m_pRegistry->AddSocket(this);
        m_KeyboardTimer.Attach(context.m_pRegistry);
        m_ProgressTimer.Attach(context.m_pRegistry);
        m_InputTimer.Attach(context.m_pRegistry);
        m_Server = server;
        Connect(server);
    } catch (XTOOSockErr&) {
        // Every address failed at once.
        ReportTriedAddresses();
        CloseFiles();
        throw;
    } catch (...) {
        CloseFiles();
        throw;
    }
}

void CRukTavrel::OpenInput(const char* input, bool recvOnly)
{
    m_InputName = input;
    if (recvOnly) {
        // Nothing is sent: no keys, no file, and standard input that ends half-closes nothing.
        m_InputEnded = true;
        return;
    }
    const plat::EInputKind standardInput = CRukInputStream::StandardInputKind();
    // A console is the keyboard, also beside an input file; anything else on standard input is
    // no keyboard.
    m_KeyboardInput = standardInput == plat::eInputConsole;
    bool opened = true;
    CRukString reason;
    if (!IsStandardInput(input)) {
        opened = m_Input.OpenFile(input, &CRukTavrel::InputReady, this, &reason);
    } else if (!m_KeyboardInput) {
        // Standard input that is not a console is the input: sent as it is, and its end is the
        // end of what the client has to send (no standard input at all ends at once).
        m_HalfCloseAtEnd = true;
        if (standardInput == plat::eInputNone)
            m_InputEnded = true;
        else
            opened = m_Input.OpenStandardInput(&CRukTavrel::InputReady, this, &reason);
    }
    if (!opened) {
        const CRukString error = CRukString::Formatted("cannot open input file '%s': %S", input, &reason);
        fprintf(stderr, "Error: %s\n", error.Text());
        m_pNotes->NoteCreationError(error);
        throw 1;
    }
}

void CRukTavrel::InputReady(void* context)
{
    // As soon as possible, and waking the socket thread: the timer's callback runs there.
    static_cast<CRukTavrel*>(context)->m_InputTimer.Start(1, 2);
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
        // Every block was flushed as it came; a file system may still refuse the file at its
        // close, and then what it holds is not what arrived.
        errno = 0;
        if (fclose(m_pOutput) != 0 && !m_OutputFailed)
            ReportOutputError(CRukString(strerror(errno)));
        m_pOutput = nullptr;
    }
    m_Input.Close();
}

const char* CRukTavrel::GetDescription()
{
    return m_Name.Text();
}

void CRukTavrel::StartRunning()
{
    if (m_KeyboardInput)
        m_KeyboardTimer.Start(kKeyboardPeriod, kWakeIfSooner);
    m_pSummary->Connected(CMyToolSummary::Now());
    if (m_pSummary->HasProgress())
        m_ProgressTimer.Start(kHalfSecond, kWakeIfSooner);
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
    switch (number) {
    case kProgressTimer:
        m_pSummary->ShowProgress(CMyToolSummary::Now());
        break;
    case kInputTimer:
        // The input has more: once, and only for a connection that is up.
        m_InputTimer.Stop();
        m_InputWaiting = false;
        if (!(GetFdMode() & eConnect))
            SetFdMode(eWrite);
        break;
    default:
        ReadKeyboard();
        break;
    }
}

void CRukTavrel::ReadKeyboard()
{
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
        // A function key: 0, then its scan code. Only Ctrl+F10 means something here: the end
        // of the keyboard, and of the input when the keyboard is the input.
        if (plat::_getch() == kCtrlF10) {
            m_KeyboardTimer.Stop();
            if (!m_Input.IsOpen()) {
                m_InputEnded = true;
                SetFdMode(eWrite);
            }
            break;
        }
    }
    if (m_Pending > 0)
        SetFdMode(eWrite);
}

void CRukTavrel::CompactSendBuffer()
{
    if (m_SendStart == 0)
        return;
    memmove(m_pSendBuffer.get(), m_pSendBuffer.get() + m_SendStart, (size_t)m_Pending);
    m_SendStart = 0;
}

void CRukTavrel::RefillFromInput()
{
    if (!m_Input.IsOpen() || m_InputEnded || m_InputWaiting)
        return;
    // Read behind the pending bytes while at least half the buffer is free there (a short read
    // from a pipe is topped up so); otherwise once the pending bytes are few, after moving them
    // to the front. A large upload thus reads whole buffers and copies almost nothing: the
    // bytes moved are at most an eighth of the buffer, and at least seven eighths are read
    // after them.
    if (m_SendCapacity - (m_SendStart + m_Pending) < m_SendCapacity / 2) {
        if (m_Pending > m_SendCapacity / 8)
            return;
        CompactSendBuffer();
    }
    const int end = m_SendStart + m_Pending;
    const int got = m_Input.Read(m_pSendBuffer.get() + end, m_SendCapacity - end);
    if (got > 0)
        m_Pending += got;
    else if (got == CRukInputStream::kEnd)
        m_InputEnded = true;
    else if (got == CRukInputStream::kNothingYet)
        m_InputWaiting = true;  // its notice asks for write events again
    else
        InputFailed();
}

int CRukTavrel::Notify_Write()
{
    int64_t budget = kEventBudget;
    for (;;) {
        RefillFromInput();
        if (m_Pending == 0)
            break;
        int sent;
        try {
            sent = Send(m_pSendBuffer.get() + m_SendStart, m_Pending);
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
        m_pSummary->Sent(sent, CMyToolSummary::Now());
        m_SendStart += sent;
        m_Pending -= sent;
        if (m_Pending == 0)
            m_SendStart = 0;
        budget -= sent;
        if (budget <= 0)
            break;
    }
    if (m_Pending > 0)
        return eWrite;
    if (m_InputEnded)
        InputDone();
    // Without pending bytes, writes are wanted only while the input may still give some now: a
    // writable socket asked for writes with nothing to send would keep the thread spinning.
    if (m_InputEnded || m_InputWaiting || !m_Input.IsOpen())
        return eDisableWrite;
    return eWrite;
}

void CRukTavrel::InputDone()
{
    if (!m_HalfCloseAtEnd || m_SendingClosed)
        return;
    m_SendingClosed = true;
    // Nothing more is sent, not even keys: the peer learns that the client has said
    // everything, and the client goes on receiving until the peer closes too.
    m_KeyboardTimer.Stop();
    try {
        ShutdownSending();
    } catch (XTOOSockErr& error) {
        ReportError(error.GetCode());
        throw;
    }
    if (m_PeerClosed)
        EndClosed();
}

void CRukTavrel::InputFailed()
{
    const CRukString reason = m_Input.FailureText();
    m_pSummary->EndedAs(CMyTcpSummary::eInputFailed, CMyToolSummary::Now());
    fprintf(stderr, "Error: cannot read input file '%s': %s\n", m_InputName.Text(), reason.Text());
    m_pNotes->NoteFileFailure();
    RaiseError("Input");
}

int CRukTavrel::Notify_Read()
{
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
        if (got < 0)
            return PeerClosed();
        if (got == 0)
            break;
        m_pSummary->Received(got, CMyToolSummary::Now());
        StoreReceived(buffer, got);
        budget -= got;
        // Receives go on until one would block (it returns 0) or the budget is spent: each
        // one that finds data saves a pass through the wait, and the last one re-enables the
        // read event.
        if (budget <= 0)
            break;
    }
    return eRead;
}

void CRukTavrel::StoreReceived(const uint8_t* data, int count)
{
    if (m_pOutput == nullptr) {
        // Shown through the C runtime's standard output, as every line of the program is, and
        // flushed at once; standard output that is not a console takes the bytes unchanged.
        errno = 0;
        const size_t written = fwrite(data, 1, (size_t)count, stdout);
        m_pSummary->Stored((int64_t)written);
        if (written < (size_t)count || fflush(stdout) != 0)
            OutputFailed(CRukString(strerror(errno)));
        return;
    }
    // Written straight to the file's descriptor, without a buffer of the C runtime, so that
    // what arrived is stored at once, even when the user ends the program without the peer
    // closing, and so that a failure says exactly how many bytes were stored.
    const DWORD written = plat::WriteDescriptor(plat::_fileno(m_pOutput), data, (DWORD)count);
    const DWORD reason = written < (DWORD)count ? plat::GetLastError() : 0;
    m_pSummary->Stored((int64_t)written);
    if (written < (DWORD)count)
        OutputFailed(RukSystemReason(reason));
}

void CRukTavrel::OutputFailed(const CRukString& reason)
{
    m_OutputFailed = true;
    // The summary first: it takes the progress line off the screen before the message.
    m_pSummary->EndedAs(CMyTcpSummary::eOutputFailed, CMyToolSummary::Now());
    ReportOutputError(reason);
    RaiseError("Output");
}

void CRukTavrel::ReportOutputError(const CRukString& reason)
{
    fprintf(stderr, "Error: cannot write output file '%s': %s\n", m_OutputName.Text(), reason.Text());
    m_pNotes->NoteFileFailure();
}

int CRukTavrel::PeerClosed()
{
    // With --half-close, an upload that the peer's end of stream overtook goes on to its end;
    // the client ends once it has half-closed too.
    const bool uploading = m_Input.IsOpen() && (!m_InputEnded || m_Pending > 0);
    if (m_FinishUpload && uploading && !m_SendingClosed) {
        m_PeerClosed = true;
        return (eRead | eClose) << 8;
    }
    EndClosed();
}

void CRukTavrel::EndClosed()
{
    m_pSummary->Ended(kRukWsaConnectionClosed, CMyToolSummary::Now());
    RaiseError("Close");
}

int CRukTavrel::Notify_Error()
{
    int32_t code = plat::WSAGetLastError();
    if (code == kRukWsaConnectionClosed)
        return PeerClosed();
    if (GetFdMode() & eConnect) {
        // A host with several addresses is tried on each in turn.
        code = ConnectNextAddress(code);
        if (code == 0)
            return 0;
        ReportTriedAddresses();
    }
    ReportError(code);
    // The raised error is composed from the same code, whatever printing left behind.
    plat::WSASetLastError(code);
    RaiseError("Error");
}

void CRukTavrel::ReportTriedAddresses()
{
    // One address needs no list: the error line names its failure.
    if (GetTriedCount() < 2)
        return;
    fprintf(stderr, "Error: no address of '%s' took the connection:\n", m_Server.Text());
    for (int i = 0; i < GetTriedCount(); ++i) {
        char address[48];
        FormatIPv6(address, GetTriedAddress(i));
        const CRukString where = CRukString::Formatted("  [%s]:%d:", address, (int)GetConnectPort());
        XTOOSockErr error(where.Text(), nullptr, nullptr, GetTriedError(i));
        fprintf(stderr, "%s\n", error.GetText());
    }
}

void CRukTavrel::ReportError(int32_t code)
{
    m_pSummary->Ended(code, CMyToolSummary::Now());
    XTOOSockErr error("CRukTavrel::Notify_Error()", nullptr, nullptr, code);
    // The peer's close ends the connection without an error line.
    if (error.GetCode() == kRukWsaConnectionClosed)
        return;
    printf("%s\n", error.GetText());
    fflush(stdout);
    m_pNotes->NoteToolFailure();
}

// ---- Arguments and creation -----------------------------------------------------------------

void ReadTcpClientArgs(CMyArgumentReader& reader, const char* found, SMyTcpClientArgs* args)
{
    args->m_present = true;
    args->m_server = found;
    if (const char* input = reader.Positional(1))
        args->m_input = input;
    if (const char* output = reader.Positional(2))
        args->m_output = output;
    const char* text = PortTextOf(found);
    // An empty host (":7000") would be this machine to the Windows resolver and unknown to
    // others: it is refused everywhere before anything starts.
    const size_t hostLength = text != nullptr ? (size_t)(text - 1 - found) : std::strlen(found);
    if (hostLength == 0)
        reader.Refuse(CRukString::Formatted("Error: '%s' names no host", found));
    if (text == nullptr)
        return;
    int port = 0;
    reader.ReadDestinationPort(text, &port);
}

void CreateTcpClient(const SMyRunContext& run, const SMyTcpClientArgs& args)
{
    CMyTcpSummary* record = new CMyTcpSummary(args.m_server);
    // Standard input that is not a console is an input stream, like a file.
    const bool recvOnly = run.m_pOptions->m_recvOnly;
    const bool inputFile = !recvOnly && (!CRukTavrel::IsStandardInput(args.m_input) ||
                                         CRukInputStream::StandardInputKind() != plat::eInputConsole);
    const bool outputFile = !CRukTavrel::IsStandardOutput(args.m_output);
    if (CMyTcpSummary::WantsProgress(StdErrIsConsole(), inputFile, outputFile, StdOutIsConsole()))
        record->EnableProgress();
    run.MakeTool(record, [&](const SMyToolContext<CMyTcpSummary>& context) {
        return new CRukTavrel(context, args.m_server, args.m_input, args.m_output, run.m_pOptions->m_halfClose,
                              run.m_pOptions->m_recvOnly);
    });
}
