// The TCP receiver's record.
#include "report/CMyTcpReceiveSummary.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"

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

void CMyTcpReceiveSummary::AppendLines(CRukString& text, const SMyRunEnd& end) const
{
    if (m_Connections == 0) {
        AppendLine(text, CRukString("no connections"));
        return;
    }
    for (SConnection* c = m_Listed.First(); c != nullptr; c = m_Listed.Next(c)) {
        const CRukString how = EndText(c->m_End, c->m_Code, end.m_Interrupted);
        const CRukString seconds = CMySummaryText::Seconds(c->m_Duration);
        AppendLine(text, CRukString::Formatted("#%D from %S: %,D bytes received, %,D echoed, %S, %S s", c->m_Number,
                                               &c->m_From, c->m_Received, c->m_Echoed, &how, &seconds));
    }
    if (m_Further > 0)
        AppendLine(text, CRukString::Formatted("further connections: %,D, %,D bytes received, %,D echoed", m_Further,
                                               m_FurtherReceived, m_FurtherEchoed));
    AppendLine(text, CRukString::Formatted("%,D connections, %,D bytes received, %,D echoed", m_Connections, m_Received,
                                           m_Echoed));
}

void CMyTcpReceiveSummary::AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.Number("connections", m_Connections);
    json.Number("bytes_received", m_Received);
    json.Number("bytes_echoed", m_Echoed);
    json.BeginArray("connection_list");
    for (SConnection* c = m_Listed.First(); c != nullptr; c = m_Listed.Next(c)) {
        json.BeginObject();
        json.Number("number", c->m_Number);
        json.String("from", c->m_From);
        json.Number("bytes_received", c->m_Received);
        json.Number("bytes_echoed", c->m_Echoed);
        json.Seconds("seconds", c->m_Duration);
        json.String("end", JsonEnd(c->m_End, end.m_Interrupted));
        if (c->m_End == eFailed)
            json.Number("error", c->m_Code);
        json.EndObject();
    }
    json.EndArray();
    json.BeginObject("further_connections");
    json.Number("connections", m_Further);
    json.Number("bytes_received", m_FurtherReceived);
    json.Number("bytes_echoed", m_FurtherEchoed);
    json.EndObject();
}
