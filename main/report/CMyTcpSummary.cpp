// The TCP client's record and progress line.
#include "report/CMyTcpSummary.h"

#include "console/StdOutPrintf.h"
#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"
#include "report/MyFigures.h"

#include "Errors/RukWsaErrorNames.h"
#include "Errors/XTOOWsaErr.h"
#include "plat_types.h"
#include "threads/RukClock.h"

namespace {

// A text of n blanks.
CRukString Blanks(int32_t n)
{
    return n > 0 ? CRukString::Formatted("%*s", int(n), "") : CRukString();
}
}  // namespace

CMyTcpSummary::CMyTcpSummary(const char* server)
    : CMyToolSummary(CRukString::Formatted("TCP client to %s", server)), m_Server(server)
{
}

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

CMyFigures CMyTcpSummary::STransfer::Figures(const char* line) const
{
    CMyFigures figures;
    figures.Count("bytes", m_Bytes, eMyLine, line);
    // The time of a transfer runs from its first block to its last, so the bytes of the first
    // block came before it; a transfer of one block has no time to measure.
    if (m_LastAt <= m_FirstAt) {
        figures.Unknown("bytes_per_s");
    } else {
        figures.Text(nullptr, CMySummaryText::Rate(m_Bytes - m_FirstBytes, m_LastAt - m_FirstAt), eMyJoin, ", %S")
            .PerSecond("bytes_per_s", BytesPerSecond(), eMyJsonOnly, nullptr);
    }
    return figures;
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

CMyFigures CMyTcpSummary::FiguresBefore(const SMyRunEnd& end) const
{
    CMyFigures figures;
    figures.Text("server", m_Server, eMyJsonOnly, nullptr).Bool("connected", m_Connected, eMyJsonOnly, nullptr);
    if (m_Connected)
        figures.Seconds("seconds", (m_End != eOpen ? m_EndedAt : end.m_Time) - m_ConnectedAt, eMyLine,
                        "connected for %S s");
    else
        figures.Unknown("seconds");
    return figures;
}

CMyFigures CMyTcpSummary::FiguresAfter(const SMyRunEnd& end) const
{
    CMyFigures figures;
    // What reached the output file before it failed; otherwise everything received did.
    figures.Count("stored_bytes", m_Stored, m_Connected && m_End == eOutputFailed ? eMyLine : eMyJsonOnly,
                  "stored %S bytes");
    if (m_End == eFailed) {
        const char* name = RukWsaErrorName(m_FailCode);
        figures.Text(nullptr,
                     CRukString::Formatted("error %d (%s)", int(m_FailCode), name != nullptr ? name : "unknown"),
                     eMyLine, "connection failed: %S");
    } else {
        figures.Text(nullptr, CRukString(EndWords(m_End, end.m_Interrupted)), eMyLine, "connection %S");
    }
    figures.Text("end", CRukString(EndWords(m_End, end.m_Interrupted)), eMyJsonOnly, nullptr);
    if (m_End == eFailed)
        figures.Count("error", m_FailCode, eMyJsonOnly, nullptr);
    return figures;
}

void CMyTcpSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    AppendFigureLines(text, FiguresBefore(end));
    if (m_Connected) {
        AppendFigureLines(text, m_Sent.Figures("sent %S bytes"));
        AppendFigureLines(text, m_Received.Figures("received %S bytes"));
    }
    AppendFigureLines(text, FiguresAfter(end));
}

const char* CMyTcpSummary::EndWords(EEnd end, bool interrupted)
{
    switch (end) {
    case eClosedByPeer:
        return "closed by the peer";
    case eReset:
        return "reset by the peer";
    case eRefused:
        return "refused";
    case eFailed:
        return "failed";
    case eOutputFailed:
        return "ended: cannot write the output file";
    case eInputFailed:
        return "ended: cannot read the input file";
    case eOpen:
        break;
    }
    return interrupted ? "interrupted" : "open at the end of the run";
}

int64_t CMyTcpSummary::STransfer::BytesPerSecond() const
{
    if (m_LastAt <= m_FirstAt)
        return -1;
    return CMySummaryText::PerSecond(m_Bytes - m_FirstBytes, m_LastAt - m_FirstAt);
}

void CMyTcpSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, FiguresBefore(end));
    json.BeginObject("sent");
    AppendFigureJson(json, m_Sent.Figures("sent %S bytes"));
    json.EndObject();
    json.BeginObject("received");
    AppendFigureJson(json, m_Received.Figures("received %S bytes"));
    json.EndObject();
    AppendFigureJson(json, FiguresAfter(end));
}
