// The TCP receiver's record.
#include "report/CMyTcpReceiveSummary.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"
#include "report/MyFigures.h"

#include "Errors/RukWsaErrorNames.h"
#include "plat_types.h"

namespace {

// How a connection ended, as the JSON document names it: the words of the summary, without the
// error of a failure (the document gives its code apart).
const char* JsonEnd(CMyTcpReceiveSummary::EEnd end, bool interrupted)
{
    switch (end) {
    case CMyTcpReceiveSummary::eClosed:
        return "closed";
    case CMyTcpReceiveSummary::eReset:
        return "reset by the peer";
    case CMyTcpReceiveSummary::eFailed:
        return "failed";
    case CMyTcpReceiveSummary::eOpen:
        break;
    }
    return interrupted ? "interrupted" : "open at the end of the run";
}

// The figures of a number of connections together: their count (shown as show says, on the
// line count) and their bytes.
CMyFigures TotalFigures(int64_t connections, int64_t received, int64_t echoed, EMyShow show, const char* count)
{
    CMyFigures figures;
    figures.Count("connections", connections, show, count)
        .Count("bytes_received", received, eMyJoin, ", %S bytes received")
        .Count("bytes_echoed", echoed, eMyJoin, ", %S echoed");
    return figures;
}

}  // namespace

CMyTcpReceiveSummary::CMyTcpReceiveSummary(const CRukString& where)
    : CMyToolSummary(CRukString::Formatted("TCP receiver on %S", &where))
{
}

CMyTcpReceiveSummary::EEnd CMyTcpReceiveSummary::EndOf(int32_t code)
{
    return code == WSAECONNRESET || code == WSAECONNABORTED ? eReset : eFailed;
}

CRukString CMyTcpReceiveSummary::EndText(EEnd end, int32_t code, bool interrupted)
{
    switch (end) {
    case eClosed:
        return CRukString("closed");
    case eReset:
        return CRukString("reset by the peer");
    case eFailed: {
        const char* name = RukWsaErrorName(code);
        return CRukString::Formatted("failed: error %d (%s)", int(code), name != nullptr ? name : "unknown");
    }
    case eOpen:
        break;
    }
    return CRukString(interrupted ? "interrupted" : "open at the end of the run");
}

void CMyTcpReceiveSummary::Ended(int64_t number, const CRukString& from, int64_t received, int64_t echoed, EEnd end,
                                 int32_t code, int64_t openedAt, int64_t endedAt)
{
    ++m_Connections;
    m_Received += received;
    m_Echoed += echoed;
    if (number > kMaxListed) {
        ++m_Further;
        m_FurtherReceived += received;
        m_FurtherEchoed += echoed;
        return;
    }
    SConnection* entry = new SConnection;
    entry->m_Number = number;
    entry->m_From = from;
    entry->m_Received = received;
    entry->m_Echoed = echoed;
    entry->m_End = end;
    entry->m_Code = code;
    entry->m_Duration = endedAt - openedAt;
    // Connections end in any order; the list stays in the order of their numbers.
    SConnection* after = m_Listed.Last();
    while (after != nullptr && after->m_Number > number)
        after = m_Listed.Prev(after);
    if (after == nullptr)
        m_Listed.AddAtBegin(entry);
    else
        m_Listed.InsertAfter(after, entry);
}

CMyFigures CMyTcpReceiveSummary::Figures() const
{
    return TotalFigures(m_Connections, m_Received, m_Echoed, eMyLine, "%S connections");
}

CMyFigures CMyTcpReceiveSummary::FurtherFigures() const
{
    return TotalFigures(m_Further, m_FurtherReceived, m_FurtherEchoed, eMyLineIfAny, "further connections: %S");
}

CMyFigures CMyTcpReceiveSummary::ConnectionFigures(const SConnection& c, bool interrupted)
{
    CMyFigures figures;
    figures.Number("number", c.m_Number, eMyLine, "#%S")
        .Text("from", c.m_From, eMyJoin, " from %S")
        .Count("bytes_received", c.m_Received, eMyJoin, ": %S bytes received")
        .Count("bytes_echoed", c.m_Echoed, eMyJoin, ", %S echoed")
        .Text(nullptr, EndText(c.m_End, c.m_Code, interrupted), eMyJoin, ", %S")
        .Seconds("seconds", c.m_Duration, eMyJoin, ", %S s")
        .Text("end", CRukString(JsonEnd(c.m_End, interrupted)), eMyJsonOnly, nullptr);
    if (c.m_End == eFailed)
        figures.Count("error", c.m_Code, eMyJsonOnly, nullptr);
    return figures;
}

void CMyTcpReceiveSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Connections == 0) {
        AppendLine(text, CRukString("no connections"));
        return;
    }
    for (SConnection* c = m_Listed.First(); c != nullptr; c = m_Listed.Next(c))
        AppendFigureLines(text, ConnectionFigures(*c, end.m_Interrupted));
    AppendFigureLines(text, FurtherFigures());
    AppendFigureLines(text, Figures());
}

void CMyTcpReceiveSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    AppendFigureJson(json, Figures());
    json.BeginArray("connection_list");
    for (SConnection* c = m_Listed.First(); c != nullptr; c = m_Listed.Next(c)) {
        json.BeginObject();
        AppendFigureJson(json, ConnectionFigures(*c, end.m_Interrupted));
        json.EndObject();
    }
    json.EndArray();
    json.BeginObject("further_connections");
    AppendFigureJson(json, FurtherFigures());
    json.EndObject();
}
