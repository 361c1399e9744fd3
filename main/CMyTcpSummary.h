// CMyTcpSummary: the TCP client's record: bytes sent and received, the time from connect to end,
// the average rate each way and how the connection ended. While the client transfers a file and
// standard error is a console, it also keeps a progress line there, rewritten in place: bytes so
// far each way, the current rate and, for an input file of known size, the part sent and the
// time left.
// Thread rule: as CMyToolSummary; the progress line is written on the socket thread while the
// client runs, and cleared by the run after that thread has ended.
#pragma once

#include "CMyToolSummary.h"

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
    // bytes went out, or came in.
    void Sent(int64_t bytes) { m_Sent += bytes; }
    void Received(int64_t bytes) { m_Received += bytes; }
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
    int64_t SentBytes() const { return m_Sent; }
    int64_t ReceivedBytes() const { return m_Received; }
    int64_t StoredBytes() const { return m_Stored; }

protected:
    void AppendLines(CRukString& text, const SMyRunEnd& end) const override;

private:
    bool m_Connected = false;
    int64_t m_ConnectedAt = 0;
    EEnd m_End = eOpen;
    // The error code of eFailed.
    int32_t m_FailCode = 0;
    int64_t m_EndedAt = 0;
    int64_t m_Sent = 0;
    int64_t m_Received = 0;
    int64_t m_Stored = 0;
    int64_t m_InputSize = -1;
    bool m_Progress = false;
    // Where the current rate's window starts: the time and both counts of the previous line.
    int64_t m_WindowAt = 0;
    int64_t m_WindowBytes = 0;
    // Characters of the line now on the screen; 0 when none is.
    int32_t m_ShownWidth = 0;
};
