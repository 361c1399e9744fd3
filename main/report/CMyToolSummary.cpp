// The records of a run's tools and the printing of their summaries.
#include "report/CMyToolSummary.h"

#include "console/StdOutPrintf.h"
#include "report/CMyJsonWriter.h"

#include "socket2/CRukLibraryClock.h"

CMyToolSummary::CMyToolSummary(const CRukString& title) : m_Title(title) {}

CMyToolSummary::~CMyToolSummary() = default;

CRukString CMyToolSummary::Text(const SMyRunEnd& end) const
{
    CRukString text = CRukString::Formatted("--- %S ---\n", &m_Title);
    if (m_Created)
        AppendLines(text, end);
    else
        AppendLine(text, CRukString::Formatted("not created: %S", &m_CreateError));
    return text;
}

void CMyToolSummary::Json(CMyJsonWriter& json, const SMyRunEnd& end) const
{
    json.BeginObject();
    json.String("tool", ToolName());
    json.String("title", m_Title);
    json.Bool("created", m_Created);
    if (m_Created)
        AppendJson(json, end);
    else
        json.String("error", m_CreateError);
    json.EndObject();
}

void CMyToolSummary::NotCreated(const CRukString& error)
{
    m_Created = false;
    m_CreateError = error;
}

int64_t CMyToolSummary::Now()
{
    CRukLibraryClock* library = CRukLibraryClock::GetInstance();
    return library != nullptr ? library->GetSockTime() : 0;
}

void CMyToolSummary::AppendLine(CRukString& text, const CRukString& line)
{
    text = text + line + CRukString("\n");
}

void CMyRunSummaries::Remove(CMyToolSummary* record)
{
    CRukDList<CMyToolSummary>::Unlink(record);
    delete record;
}

void CMyRunSummaries::ClearProgress()
{
    for (CMyToolSummary* record = m_Records.First(); record != nullptr; record = m_Records.Next(record))
        record->ClearProgress();
}

CRukString CMyRunSummaries::Text(const SMyRunEnd& end) const
{
    CRukString text;
    for (CMyToolSummary* record = m_Records.First(); record != nullptr; record = m_Records.Next(record))
        text = text + record->Text(end);
    return text;
}

void CMyRunSummaries::Print(const SMyRunEnd& end)
{
    ClearProgress();
    for (CMyToolSummary* record = m_Records.First(); record != nullptr; record = m_Records.Next(record))
        StdErrWrite(record->Text(end));
}

std::string CMyRunSummaries::Json(const SMyRunEnd& end) const
{
    CMyJsonWriter json;
    json.BeginObject();
    json.String("version", kJsonVersion);
    json.Bool("interrupted", end.m_Interrupted);
    json.BeginArray("tools");
    for (CMyToolSummary* record = m_Records.First(); record != nullptr; record = m_Records.Next(record))
        record->Json(json, end);
    json.EndArray();
    if (m_Thresholds.Any()) {
        json.BeginObject("thresholds");
        const int64_t limits[] = {m_Thresholds.m_MaxLoss, m_Thresholds.m_MaxRtt, m_Thresholds.m_MaxJitter};
        const char* names[] = {"max_loss_percent", "max_rtt_ms", "max_jitter_ms"};
        for (int i = 0; i < 3; ++i) {
            if (limits[i] < 0)
                json.Null(names[i]);
            else
                json.Fixed(names[i], limits[i]);
        }
        json.EndObject();
        json.BeginArray("thresholds_broken");
        for (const SMyBreach& breach : Breaches()) {
            json.BeginObject();
            json.String("threshold", breach.JsonName());
            if (breach.m_Tool.IsEmpty()) {
                json.Null("tool");
                json.Null("value");
            } else {
                json.String("tool", breach.m_Tool);
                json.Fixed("value", breach.m_Value);
            }
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    return json.Text();
}

std::vector<SMyBreach> CMyRunSummaries::Breaches() const
{
    std::vector<SMyBreach> breaches;
    if (!m_Thresholds.Any())
        return breaches;
    SMyCheckedFigures measured;
    for (CMyToolSummary* record = m_Records.First(); record != nullptr; record = m_Records.Next(record))
        CheckThresholds(m_Thresholds, record->Title(), record->Checked(), breaches, measured);
    CheckUnmeasured(m_Thresholds, measured, breaches);
    return breaches;
}

bool CMyRunSummaries::PrintBreaches() const
{
    const std::vector<SMyBreach> breaches = Breaches();
    for (const SMyBreach& breach : breaches)
        StdErrWrite(breach.Line(m_Thresholds) + CRukString("\n"));
    return !breaches.empty();
}
