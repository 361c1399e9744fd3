// CRukTavrel: the interactive TCP terminal client. It connects to "Server[:Port]" (port 80 when
// none is given), sends what the user types (echoed locally, Enter and Ctrl+J sent as CR LF), the
// bytes of an input file, or, when standard input is not a console, the bytes of standard input,
// and shows what the peer sends on standard output or stores it in an output file. Standard
// input that ends half-closes the connection. The client ends when the connection ends, or when
// one of its files fails: the error or close it raises makes the registry delete it.
// Thread rule: constructed on the process's first thread before the program's socket thread
// starts; every other member runs on that socket thread, except the input's notice (InputReady).
#pragma once

#include "tools/MyToolContext.h"

#include "File2/CRukInputStream.h"
#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukTcpSocket.h"
#include "text/CRukString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

class CMyTcpSummary;

class CRukTavrel : public CRukTcpSocket {
public:
    // Size of the send buffer; the keyboard stops filling it one byte short, so that a key's CR LF
    // always fits.
    static const int kSendBufferSize = 10240;
    // Size of the send buffer when an input file or stream feeds it, and of the receive buffer:
    // large blocks keep the system calls per byte few on fast paths.
    static const int kFileBufferSize = 256 * 1024;
    // Bytes one read or write event moves at most before the registry serves its other sockets
    // and timers again.
    static const int kEventBudget = 4 * 1024 * 1024;
    // Numbers of the timers, handed to OnTimer: the keyboard, the progress line, and the input's
    // notice that it has more.
    static const int kKeyboardTimer = 1;
    static const int kProgressTimer = 2;
    static const int kInputTimer = 3;

    // The input name that reads standard input (the keyboard when it is a console) instead of a
    // file.
    static constexpr const char* kStandardInput = "stdin";
    // The output name that writes the received bytes to standard output instead of a file.
    static constexpr const char* kStandardOutput = "stdout";
    // Whether the input name stands for standard input.
    static bool IsStandardInput(const char* input) { return strcmp(input, kStandardInput) == 0; }
    // Whether the output name stands for standard output.
    static bool IsStandardOutput(const char* output) { return strcmp(output, kStandardOutput) == 0; }

    // Opens the input ("stdin": the keyboard when standard input is a console, otherwise
    // standard input as a stream of raw bytes; any other name: a file read as raw bytes) and the
    // output ("stdout": the console; otherwise a file written as raw bytes), registers the socket
    // and starts connecting to server. Throws the integer 1 when the input cannot be opened or is
    // a directory, 2 when the output file cannot be opened (each after naming the file and the
    // reason on standard error), XTOOSockDnsErr when the server has no address, and the socket
    // errors of the connect; a failed construction leaves nothing open. With halfClose, the end
    // of any input (the file, standard input, or the keyboard stopped by Ctrl+F10) half-closes
    // the connection, and an upload goes on to its end when the peer half-closes first. With
    // recvOnly the client sends nothing: it opens no input and reads no keys, its sending side
    // stays open (unless halfClose ends it at once) and it ends when the peer closes.
    CRukTavrel(const SMyToolContext<CMyTcpSummary>& context, const char* server, const char* input, const char* output,
               bool halfClose = false, bool recvOnly = false);
    // Closes the output and then the input, then leaves the timer list and the registry.
    ~CRukTavrel() override;

    // Moves received bytes to the output file or to standard output, block after block until
    // nothing more is waiting or the event's budget is used up; raises "Close" when the peer has
    // closed, and reports a failed receive before its error ends the client. Returns eRead.
    int Notify_Read() override;
    // Refills the send buffer from the input and sends what is pending, again and again until the
    // socket would block, the input has nothing now or has ended, or the event's budget is
    // spent; reports a failed send or read before its error ends the client. Once the input has
    // ended and everything is sent, half-closes the connection when that is wanted. Returns
    // eDisableWrite when nothing is pending and the input has nothing now, otherwise eWrite.
    int Notify_Write() override;
    // A connect that failed goes on with the host's next address; when none is left, or the
    // connection failed later, prints the connection's error (unless the peer simply closed)
    // and raises "Error".
    int Notify_Error() override;
    // An IPv4 connection is up: prints it and starts the keyboard. Returns eAll.
    int Notify_Connected(uint32_t ipv4HostOrder, uint16_t port, const char* text) override;
    // An IPv6 connection is up: prints it and starts the keyboard. Returns eAll.
    int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text) override;
    // "Connection to <server>", put in front of this socket's error texts.
    const char* GetDescription() override;

    // The keyboard tick (timer kKeyboardTimer, every 50 ms): takes the waiting keys, echoes them
    // and queues them for sending; Ctrl+F10 stops the keyboard for good. The progress tick
    // (timer kProgressTimer, every 0.5 s) rewrites the progress line. The input timer
    // (kInputTimer) fires once after the input's notice and asks for write events again.
    void OnTimer(int number);

private:
    // Opens the input named input; throws 1 after naming it and the reason. With recvOnly there
    // is no input: it has ended before the connection starts.
    void OpenInput(const char* input, bool recvOnly);
    // The input's notice that it has more (on the platform's thread): starts the input timer.
    static void InputReady(void* context);
    // Prints the error line of a failed connection, "CRukTavrel::Notify_Error() " and the text
    // of the Winsock code, and marks the run as failed; nothing for a close by the peer (9999).
    // Every path that sees the connection fail (the error event, a send, a receive) reports here.
    void ReportError(int32_t code);
    // Names on standard error every address the connect tried and the error each ended with,
    // when there was more than one.
    void ReportTriedAddresses();
    // Once the connection is up: starts polling the keyboard and, when wanted, the progress
    // line.
    void StartRunning();
    // Takes the waiting keys into the send buffer (the keyboard tick).
    void ReadKeyboard();
    // Closes the output and the input, each if open.
    void CloseFiles();
    // Moves the pending bytes to the start of the send buffer.
    void CompactSendBuffer();
    // Reads from the input into the send buffer when there is room; notes its end, or that it
    // has nothing now; ends the client through InputFailed when the read fails.
    void RefillFromInput();
    // The input has ended and everything is sent: half-closes the connection when that is
    // wanted (standard input as the input, or --half-close), once, and stops the keyboard; ends
    // the client when the peer has closed already.
    void InputDone();
    // The peer has closed its sending side: ends the client, unless an upload the peer's end
    // overtook is to go on (--half-close); then returns the change word that stops reading.
    int PeerClosed();
    // Ends the client as closed by the peer.
    [[noreturn]] void EndClosed();
    // Writes received bytes to the output file or to standard output; ends the client through
    // OutputFailed when not all of them could be written.
    void StoreReceived(const uint8_t* data, int count);
    // The output could not be written (reason: the system's text): ends the summary's record,
    // reports the error and raises, so that the client ends.
    [[noreturn]] void OutputFailed(const CRukString& reason);
    // Names the output and the reason on standard error, and marks the run as failed with a
    // file.
    void ReportOutputError(const CRukString& reason);
    // The input could not be read: ends the summary's record, names the input and the reason
    // on standard error, marks the run as failed with a file and raises, so that the client
    // ends.
    [[noreturn]] void InputFailed();

    // Bytes waiting to be sent, from the keyboard or the input: kSendBufferSize bytes, or
    // kFileBufferSize with an input file or stream. Socket thread.
    std::unique_ptr<uint8_t[]> m_pSendBuffer;
    // Size of m_pSendBuffer. Fixed after construction.
    int32_t m_SendCapacity;
    // Offset in m_pSendBuffer of the first pending byte; sent bytes are skipped, not moved.
    // Socket thread.
    int32_t m_SendStart;
    // Number of valid bytes from m_SendStart on. Socket thread.
    int32_t m_Pending;
    // Received bytes on their way to the output; kFileBufferSize bytes. Socket thread.
    std::unique_ptr<uint8_t[]> m_pReceiveBuffer;
    // The input file or standard input as a stream; not open when the keyboard is the input.
    // Socket thread after construction.
    CRukInputStream m_Input;
    // The input's name as given ("stdin" for standard input), for messages. Fixed after
    // construction.
    CRukString m_InputName;
    // Whether keys are read: standard input is a console. Fixed after construction.
    bool m_KeyboardInput = false;
    // Whether the end of the input half-closes the connection (standard input is the input, or
    // --half-close). Fixed after construction.
    bool m_HalfCloseAtEnd = false;
    // Whether an upload goes on to its end when the peer closes first (--half-close). Fixed
    // after construction.
    bool m_FinishUpload = false;
    // Whether the peer has closed while the upload goes on. Socket thread.
    bool m_PeerClosed = false;
    // Whether the input has ended (or there is none): nothing more will come from it. Socket
    // thread.
    bool m_InputEnded = false;
    // Whether the input had nothing at the last look; its notice starts the input timer. Socket
    // thread.
    bool m_InputWaiting = false;
    // Whether the sending side has been shut down. Socket thread.
    bool m_SendingClosed = false;
    // The output file, or null when received bytes go to standard output. Socket thread after
    // construction.
    FILE* m_pOutput;
    // The output's name as given ("stdout" for standard output), for messages. Fixed after
    // construction.
    CRukString m_OutputName;
    // Set once writing the output has failed (its close then reports nothing more). Socket
    // thread.
    bool m_OutputFailed = false;
    // Polls the keyboard every 50 ms once connected; stopped by Ctrl+F10. Socket thread.
    CRukSockTimerT<CRukTavrel> m_KeyboardTimer;
    // "Connection to <server>"; fixed after construction, read by error texts on any thread that
    // raises for this socket.
    CRukString m_Name;
    // The server text as given, for messages. Fixed after construction.
    CRukString m_Server;
    // Rewrites the progress line every 0.5 s once connected, when the record shows one. Socket
    // thread.
    CRukSockTimerT<CRukTavrel> m_ProgressTimer;
    // Started by the input's notice from the platform's thread (Start is safe on any thread);
    // fires once on the socket thread. Closing the input ends the notices before the timer goes.
    CRukSockTimerT<CRukTavrel> m_InputTimer;
    // The run's record of this tool, given when it is made (it outlives the tool).
    CMyTcpSummary* m_pSummary;
    // The run's failure notes, told when the tool fails for good.
    CMyRunNotes* m_pNotes;
};

// The TCP terminal client, selected by a first argument that does not start with '/'.
struct SMyTcpClientArgs {
    // Whether the client is to be started.
    bool m_present = false;
    // The `Server[:Port]` text, argument A.
    const char* m_server = nullptr;
    // The input name, argument B; CRukTavrel::kStandardInput reads the keyboard.
    const char* m_input = CRukTavrel::kStandardInput;
    // The output name, argument C; CRukTavrel::kStandardOutput shows the received bytes.
    const char* m_output = CRukTavrel::kStandardOutput;
};

// Reads the TCP client: Server[:Port] from A, the input from B, the output from C. The port is
// read by the connect; only what it will make of a port that is not a plain number is told.
void ReadTcpClientArgs(CMyArgumentReader& reader, const char* found, SMyTcpClientArgs* args);
// Creates the TCP client with its record, which is made first so that its making does not delay
// the connection's first bytes. The client has no guard of its own: when it cannot be created
// the run ends.
void CreateTcpClient(const SMyRunContext& run, const SMyTcpClientArgs& args);
