// CRukTavrel: the interactive TCP terminal client. It connects to "Server[:Port]" (port 80 when
// none is given), sends what the user types (echoed locally, Enter and Ctrl+J sent as CR LF) or
// the bytes of an input file, and shows what the peer sends on standard output or stores it in
// an output file. It ends when the connection ends: the error or close it raises makes the
// registry delete it.
// Thread rule: constructed on the process's first thread before the program's socket thread
// starts; every other member runs on that socket thread.
#pragma once

#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukTcpSocket.h"
#include "text/CRukString.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class CMyTcpSummary;

class CRukTavrel : public CRukTcpSocket {
public:
    // Size of the send buffer; the keyboard stops filling it one byte short, so that a key's CR LF
    // always fits.
    static const int kSendBufferSize = 10240;
    // Size of the send buffer when an input file feeds it, and of the receive buffer: large
    // blocks keep the system calls per byte few on fast paths.
    static const int kFileBufferSize = 256 * 1024;
    // Bytes one read or write event moves at most before the registry serves its other sockets
    // and timers again.
    static const int kEventBudget = 4 * 1024 * 1024;
    // Numbers of the keyboard timer and the progress timer, handed to OnTimer.
    static const int kKeyboardTimer = 1;
    static const int kProgressTimer = 2;

    // Opens the input ("stdin": the keyboard; otherwise a file read as raw bytes) and the output
    // ("stdout": the console; otherwise a file written as raw bytes), registers the socket and
    // starts connecting to server. Throws the integer 1 when the input file cannot be opened, 2
    // when the output file cannot be opened (each after naming the file and the reason on
    // standard error), XTOOSockDnsErr when the server has no address, and the socket errors of
    // the connect; a failed construction leaves nothing open.
    CRukTavrel(CRukFdSockets* registry, const char* server, const char* input, const char* output);
    // Closes the output and then the input file, then leaves the timer list and the registry.
    ~CRukTavrel() override;

    // Moves received bytes to the output file or to standard output, block after block until
    // nothing more is waiting or the event's budget is used up; raises "Close" when the peer has
    // closed, and reports a failed receive before its error ends the client. Returns eRead.
    int Notify_Read() override;
    // Refills the send buffer from the input file and sends what is pending, again and again
    // until the socket would block, the input is used up or the event's budget is spent; reports
    // a failed send before its error ends the client. Returns eDisableWrite once everything is
    // sent and no input is left, otherwise eWrite.
    int Notify_Write() override;
    // Prints the connection's error (unless the peer simply closed) and raises "Error".
    int Notify_Error() override;
    // An IPv4 connection is up: prints it and starts the keyboard. Returns eAll.
    int Notify_Connected(uint32_t ipv4HostOrder, uint16_t port, const char* text) override;
    // An IPv6 connection is up: prints it and starts the keyboard. Returns eAll.
    int Notify_Connected6(const uint8_t* ipv6, uint16_t port, const char* text) override;
    // "Connection to <server>", put in front of this socket's error texts.
    const char* GetDescription() override;

    // The keyboard tick (timer kKeyboardTimer, every 50 ms): takes the waiting keys, echoes them
    // and queues them for sending; Ctrl+F10 stops the keyboard for good. The progress tick
    // (timer kProgressTimer, every 0.5 s) rewrites the progress line.
    void OnTimer(int number);

    // Gives the client the record it counts into (the run keeps it); when the record shows
    // progress, the progress timer runs while the connection is up. Before the socket thread
    // starts.
    void SetSummary(CMyTcpSummary* summary) { m_pSummary = summary; }

private:
    // Prints the error line of a failed connection, "CRukTavrel::Notify_Error() " and the text
    // of the Winsock code, and marks the run as failed; nothing for a close by the peer (9999).
    // Every path that sees the connection fail (the error event, a send, a receive) reports here.
    void ReportError(int32_t code);
    // Once the connection is up: starts polling the keyboard and, when wanted, the progress
    // line.
    void StartRunning();
    // Writes received bytes to the output file or to standard output; ends the client through
    // OutputFailed when not all of them could be written.
    void StoreReceived(const uint8_t* data, int count);
    // The output could not be written (reason: the system's code): ends the summary's record,
    // reports the error and raises, so that the client ends.
    [[noreturn]] void OutputFailed(DWORD reason);
    // Names the output and the reason on standard error, and marks the run as failed with a
    // file.
    void ReportOutputError(const CRukString& reason);
    // Closes the output and the input file, each if open.
    void CloseFiles();
    // Whether no more bytes will come from the input file (none, at its end, or failing).
    bool InputExhausted() const;
    // Moves the pending bytes to the start of the send buffer.
    void CompactSendBuffer();

    // Bytes waiting to be sent, from the keyboard or the input file: kSendBufferSize bytes, or
    // kFileBufferSize with an input file. Socket thread.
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
    // The input file, or null when the keyboard is the input. Socket thread after construction.
    FILE* m_pInput;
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
    // Rewrites the progress line every 0.5 s once connected, when the record shows one. Socket
    // thread.
    CRukSockTimerT<CRukTavrel> m_ProgressTimer;
    // The run's record of this client, or null. Socket thread after construction.
    CMyTcpSummary* m_pSummary = nullptr;
};
