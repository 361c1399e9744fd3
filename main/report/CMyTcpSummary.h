// CMyTcpSummary: the TCP client's record: bytes sent and received, the time from connect to end,
// the average rate each way and how the connection ended. While the client transfers a file and
// standard error is a console, it also keeps a progress line there, rewritten in place: bytes so
// far each way, the current rate and, for an input file of known size, the part sent and the
// time left.
// Thread rule: as CMyToolSummary; the progress line is written on the socket thread while the
// client runs, and cleared by the run after that thread has ended.
#pragma once

#include "report/CMyToolSummary.h"
#include "report/MyFigures.h"

#include <cstdint>

class CMyTcpSummary : public CMyToolSummary {
public:
    // How the connection ended; the last two: the client ended it because its output file could
    // not be written, or its input could not be read.
    enum EEnd { eOpen, eClosedByPeer, eReset, eRefused, eFailed, eOutputFailed, eInputFailed };
    // The widest progress line; a longer one is cut, so that it never wraps on a console of 80
    // columns (a wrapped line could not be rewritten in place).
    static const int kMaxProgressWidth = 79;

    // server is the text the client connects to, as the user gave it.
    explicit CMyTcpSummary(const char* server);
    // How the connection ended, in the words of the summary's last line ("connection closed by
    // the peer" less "connection "...). "failed" leaves out the error, which the JSON document
    // gives apart.
    static const char* EndWords(EEnd end, bool interrupted);

    // Whether a client shows a progress line: standard error is a console, the client reads an
    // input file or writes an output file, and what it receives does not go to a console
    // (where the line would mix with it).
    static bool WantsProgress(bool stdErrConsole, bool inputFile, bool outputFile, bool stdOutConsole);
    // Shows progress from now on (the run decides with WantsProgress).
    void EnableProgress() { m_Progress = true; }
    bool HasProgress() const { return m_Progress; }
    // The size of the input file in bytes; -1 (the start value) when there is none or its size
    // is not known (a pipe).
    void SetInputSize(int64_t bytes) { m_InputSize = bytes; }

    // The connection is up (library time now).
    void Connected(int64_t now);
    // A block of bytes went out, or came in, at library time now. Each direction's rate is that
    // of its transfer: the bytes after its first block over the time from its first block to
    // its last, so that the wait before a transfer and after it do not dilute it.
    void Sent(int64_t bytes, int64_t now) { m_Sent.Moved(bytes, now); }
    void Received(int64_t bytes, int64_t now) { m_Received.Moved(bytes, now); }
    // bytes of what came in are stored in the output.
    void Stored(int64_t bytes) { m_Stored += bytes; }
    // The connection ended at time now with the library's error code: 9999 closed by the peer,
    // WSAECONNREFUSED, WSAECONNRESET, or another failure. Only the first end counts; the
    // progress line is taken off the screen.
    void Ended(int32_t code, int64_t now);
    // The connection ended at time now as which says (the client ends it itself with
    // eOutputFailed or eInputFailed). Only the first end counts; the progress line is taken off
    // the screen.
    void EndedAs(EEnd which, int64_t now);

    // The progress line as of now, without the carriage return and padding; moves the window
    // of the current rate on to now.
    CRukString NextProgressLine(int64_t now);
    // What rewrites the progress line in place as of now: a carriage return, the line, and
    // blanks over whatever the previous line had beyond it.
    CRukString ProgressUpdate(int64_t now);
    // Rewrites the progress line on standard error (nothing once the connection has ended).
    void ShowProgress(int64_t now);
    // What takes the progress line off the screen: a carriage return, blanks over the line and
    // a carriage return; empty when no line is shown. Forgets the line.
    CRukString ProgressClear();
    void ClearProgress() override;

    EEnd GetEnd() const { return m_End; }
    int64_t SentBytes() const { return m_Sent.m_Bytes; }
    int64_t ReceivedBytes() const { return m_Received.m_Bytes; }
    int64_t StoredBytes() const { return m_Stored; }

protected:
    // The record's figures before the two transfers and after them, in the order both
    // renderings give them.
    CMyFigures FiguresBefore(const SMyRunEnd& end) const;
    CMyFigures FiguresAfter(const SMyRunEnd& end) const;
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;
    const char* ToolName() const override { return "tcp-client"; }
    void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const override;

private:
    // What moved in one direction, and when.
    struct STransfer {
        // Counts a block of bytes moved at time now.
        void Moved(int64_t bytes, int64_t now);
        // The rate of the transfer in hundredths of a byte a second (CMySummaryText::PerSecond);
        // -1 when it has no time to measure.
        int64_t BytesPerSecond() const;
        // Its figures: the bytes (line: the text of their line, "sent %S bytes") and, when the
        // transfer spans time, its rate.
        CMyFigures Figures(const char* line) const;

        int64_t m_Bytes = 0;
        // The first block: its time (-1 before it) and its size; the time of the last block.
        int64_t m_FirstAt = -1;
        int64_t m_FirstBytes = 0;
        int64_t m_LastAt = -1;
    };

    bool m_Connected = false;
    int64_t m_ConnectedAt = 0;
    EEnd m_End = eOpen;
    // The server as the user gave it.
    CRukString m_Server;
    // The error code of eFailed.
    int32_t m_FailCode = 0;
    int64_t m_EndedAt = 0;
    STransfer m_Sent;
    STransfer m_Received;
    int64_t m_Stored = 0;
    int64_t m_InputSize = -1;
    bool m_Progress = false;
    // Where the current rate's window starts: the time and both counts of the previous line.
    int64_t m_WindowAt = 0;
    int64_t m_WindowBytes = 0;
    // Characters of the line now on the screen; 0 when none is.
    int32_t m_ShownWidth = 0;
};
