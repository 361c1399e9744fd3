// The TCP client's record and progress line.
#include "CMyTcpSummary.h"

#include "CMySummaryText.h"
#include "StdOutPrintf.h"

#include "Errors/RukWsaErrorNames.h"
#include "Errors/XTOOWsaErr.h"
#include "plat_types.h"

namespace {

// A text of n blanks.
CRukString Blanks(int32_t n)
{
    return n > 0 ? CRukString::Formatted("%*s", int(n), "") : CRukString();
}
}  // namespace

CMyTcpSummary::CMyTcpSummary(const char* server) : CMyToolSummary(CRukString::Formatted("TCP client to %s", server)) {}

bool CMyTcpSummary::WantsProgress(bool stdErrConsole, bool inputFile, bool outputFile, bool stdOutConsole)
{
    return stdErrConsole && (inputFile || outputFile) && (outputFile || !stdOutConsole);
}

void CMyTcpSummary::Connected(int64_t now)
{
    m_Connected = true;
    m_ConnectedAt = now;
    m_WindowAt = now;
    m_WindowBytes = 0;
}

void CMyTcpSummary::Ended(int32_t code, int64_t now)
{
    if (m_End != eOpen)
        return;
    if (code == kRukWsaConnectionClosed) {
        EndedAs(eClosedByPeer, now);
    } else if (code == WSAECONNRESET) {
        EndedAs(eReset, now);
    } else if (code == WSAECONNREFUSED) {
        EndedAs(eRefused, now);
    } else {
        m_FailCode = code;
        EndedAs(eFailed, now);
    }
}

void CMyTcpSummary::EndedAs(EEnd which, int64_t now)
{
    if (m_End != eOpen)
        return;
    m_EndedAt = now;
    m_End = which;
    ClearProgress();
}

void CMyTcpSummary::STransfer::Moved(int64_t bytes, int64_t now)
{
    if (bytes <= 0)
        return;
    if (m_FirstAt < 0) {
        m_FirstAt = now;
        m_FirstBytes = bytes;
    }
    m_LastAt = now;
    m_Bytes += bytes;
}

CRukString CMyTcpSummary::STransfer::Line(const char* verb) const
{
    // The time of a transfer runs from its first block to its last, so the bytes of the first
    // block came before it; a transfer of one block has no time to measure.
    if (m_LastAt <= m_FirstAt)
        return CRukString::Formatted("%s %,D bytes", verb, m_Bytes);
    const CRukString rate = CMySummaryText::Rate(m_Bytes - m_FirstBytes, m_LastAt - m_FirstAt);
    return CRukString::Formatted("%s %,D bytes, %S", verb, m_Bytes, &rate);
}

CRukString CMyTcpSummary::NextProgressLine(int64_t now)
{
    const int64_t moved = m_Sent.m_Bytes + m_Received.m_Bytes;
    const CRukString rate = CMySummaryText::Rate(moved - m_WindowBytes, now - m_WindowAt);
    m_WindowAt = now;
    m_WindowBytes = moved;
    const int64_t sentBytes = m_Sent.m_Bytes;
    const CRukString sent = CMySummaryText::Amount(sentBytes);
    const CRukString received = CMySummaryText::Amount(m_Received.m_Bytes);
    if (m_InputSize <= 0)
        return CRukString::Formatted("sent %S, received %S, %S", &sent, &received, &rate);

    const CRukString size = CMySummaryText::Amount(m_InputSize);
    const int64_t percent = sentBytes >= m_InputSize ? 100 : sentBytes * 100 / m_InputSize;
    CRukString line =
        CRukString::Formatted("sent %S/%S (%D%%), received %S, %S", &sent, &size, percent, &received, &rate);
    // The time left at the average rate of sending so far; unknown until something is sent.
    const int64_t elapsed = now - m_ConnectedAt;
    if (sentBytes > 0 && elapsed > 0) {
        const int64_t left = sentBytes >= m_InputSize ? 0 : m_InputSize - sentBytes;
        const int64_t seconds = int64_t((double(left) * double(elapsed) / double(sentBytes) + 999999.0) / 1000000.0);
        const CRukString clock = CMySummaryText::Clock(seconds);
        line = line + CRukString::Formatted(", %S left", &clock);
    }
    return line;
}

CRukString CMyTcpSummary::ProgressUpdate(int64_t now)
{
    CRukString line = NextProgressLine(now);
    if (line.Length() > kMaxProgressWidth)
        line.Truncate(kMaxProgressWidth);
    const int32_t width = line.Length();
    CRukString update = CRukString("\r") + line + Blanks(m_ShownWidth - width);
    m_ShownWidth = width;
    return update;
}

void CMyTcpSummary::ShowProgress(int64_t now)
{
    if (m_Progress && m_Connected && m_End == eOpen)
        StdErrWrite(ProgressUpdate(now));
}

CRukString CMyTcpSummary::ProgressClear()
{
    if (m_ShownWidth == 0)
        return CRukString();
    CRukString clear = CRukString("\r") + Blanks(m_ShownWidth) + CRukString("\r");
    m_ShownWidth = 0;
    return clear;
}

void CMyTcpSummary::ClearProgress()
{
    const CRukString clear = ProgressClear();
    if (!clear.IsEmpty())
        StdErrWrite(clear);
}

void CMyTcpSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Connected) {
        const int64_t until = m_End != eOpen ? m_EndedAt : end.m_Time;
        const CRukString seconds = CMySummaryText::Seconds(until - m_ConnectedAt);
        AppendLine(text, CRukString::Formatted("connected for %S s", &seconds));
        AppendLine(text, m_Sent.Line("sent"));
        AppendLine(text, m_Received.Line("received"));
        // What reached the output file before it failed; otherwise everything received did.
        if (m_End == eOutputFailed)
            AppendLine(text, CRukString::Formatted("stored %,D bytes", m_Stored));
    }
    switch (m_End) {
    case eClosedByPeer:
        AppendLine(text, CRukString("connection closed by the peer"));
        break;
    case eReset:
        AppendLine(text, CRukString("connection reset by the peer"));
        break;
    case eRefused:
        AppendLine(text, CRukString("connection refused"));
        break;
    case eFailed: {
        const char* name = RukWsaErrorName(m_FailCode);
        AppendLine(text, CRukString::Formatted("connection failed: error %d (%s)", int(m_FailCode),
                                               name != nullptr ? name : "unknown"));
        break;
    }
    case eOutputFailed:
        AppendLine(text, CRukString("connection ended: cannot write the output file"));
        break;
    case eInputFailed:
        AppendLine(text, CRukString("connection ended: cannot read the input file"));
        break;
    case eOpen:
        AppendLine(text,
                   CRukString(end.m_Interrupted ? "connection interrupted" : "connection open at the end of the run"));
        break;
    }
}
