// The text and JSON renderings of a receiver's source list.
#include "report/CMySourceListReport.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"
#include "report/MyFigures.h"

CRukString SourceAddressText(const SMySourceAddress& address)
{
    return address.m_Family == 4 ? CMySummaryText::Endpoint(address.m_IPv4, address.m_Port)
                                 : CMySummaryText::Endpoint(address.m_IPv6, address.m_Port);
}

namespace {

// The figures of a source's numbered datagrams (numbers made, possibly empty).
CMyFigures NumberedFigures(const CMySequenceTracker& numbers)
{
    CMyFigures figures;
    if (numbers.IsEmpty()) {
        figures.Text(nullptr, CRukString(), eMyLine, "  numbered datagrams");
    } else {
        figures.Number("lowest", int64_t(numbers.Lowest()), eMyLine, "  numbered %S")
            .Number("highest", int64_t(numbers.Highest()), eMyJoin, " to %S")
            .Count("lost", numbers.Lost(), eMyJoin, ": %S lost (%S%%)", numbers.Expected())
            .Count("duplicated", numbers.Duplicated(), eMyJoin, ", %S duplicated")
            .Count("out_of_order", numbers.OutOfOrder(), eMyJoin, ", %S out of order");
    }
    figures.Count("restarts", numbers.Restarts(), eMyJoinIfAny, ", restarted %S times")
        .Count("untracked", numbers.Untracked(), eMyJoinIfAny,
               "; figures incomplete: %S datagrams too far from the range to track");
    return figures;
}

// The figures of a source's jitter: none, an estimate from the send times, or the spread of the
// arrivals.
CMyFigures JitterFigures(const CMyJitter& jitter)
{
    CMyFigures figures;
    switch (jitter.Kind()) {
    case CMyJitter::eEstimate:
        figures
            .Milliseconds("jitter_ms", jitter.Microseconds(), eMyLine,
                          "  jitter %S ms (RFC 3550, from the send times in the payloads)")
            .Text("jitter_kind", CRukString("rfc3550"), eMyJsonOnly, nullptr);
        break;
    case CMyJitter::eSpread:
        figures
            .Milliseconds("jitter_ms", jitter.Microseconds(), eMyLine,
                          "  interarrival spread %S ms (standard deviation; the payloads carry no send times)")
            .Text("jitter_kind", CRukString("interarrival-spread"), eMyJsonOnly, nullptr);
        break;
    case CMyJitter::eNone:
        figures.Unknown("jitter_ms").Unknown("jitter_kind");
        break;
    }
    figures.Count("send_times_ignored", jitter.IgnoredSendTimes(), eMyLineIfAny,
                  "  %S send times ignored (more than a day from the arrival; not used for the jitter)");
    return figures;
}

// The figures of one source's datagrams and bytes.
CMyFigures SourceFigures(const CMySourceList::SSource& source)
{
    CMyFigures figures;
    figures.Text("from", SourceAddressText(source.m_Address), eMyLine, "from %S")
        .Count("datagrams", source.m_Datagrams, eMyJoin, ": %S datagrams")
        .Count("bytes", source.m_Bytes, eMyJoin, ", %S bytes");
    return figures;
}

// The figures of the datagrams from sources beyond the list, counted together; the text shows
// them only when there are any.
CMyFigures FurtherFigures(const CMySourceList& list)
{
    CMyFigures figures;
    figures.Count("datagrams", list.OtherDatagrams(), eMyLineIfAny, "from further sources: %S datagrams")
        .Count("bytes", list.OtherBytes(), eMyJoin, ", %S bytes");
    return figures;
}

}  // namespace

void AppendSourceLines(CRukString& text, const CMySourceList& list)
{
    for (const CMySourceList::SSource* source = list.First(); source != nullptr; source = list.Next(source)) {
        AppendFigureLines(text, SourceFigures(*source));
        if (source->m_pNumbers == nullptr)
            continue;
        AppendFigureLines(text, NumberedFigures(*source->m_pNumbers));
        AppendFigureLines(text, JitterFigures(source->m_Jitter));
    }
    AppendFigureLines(text, FurtherFigures(list));
}

void AppendSourceJson(CMyJsonWriter& json, const CMySourceList& list)
{
    int64_t datagrams = list.OtherDatagrams();
    int64_t bytes = list.OtherBytes();
    for (const CMySourceList::SSource* source = list.First(); source != nullptr; source = list.Next(source)) {
        datagrams += source->m_Datagrams;
        bytes += source->m_Bytes;
    }
    json.Number("datagrams", datagrams);
    json.Number("bytes", bytes);
    json.BeginArray("sources");
    for (const CMySourceList::SSource* source = list.First(); source != nullptr; source = list.Next(source)) {
        json.BeginObject();
        AppendFigureJson(json, SourceFigures(*source));
        const CMySequenceTracker* numbers = source->m_pNumbers;
        if (numbers == nullptr || numbers->IsEmpty()) {
            json.Null("numbered");
        } else {
            json.BeginObject("numbered");
            AppendFigureJson(json, NumberedFigures(*numbers));
            json.EndObject();
        }
        AppendFigureJson(json, JitterFigures(source->m_Jitter));
        json.EndObject();
    }
    json.EndArray();
    json.BeginObject("further_sources");
    AppendFigureJson(json, FurtherFigures(list));
    json.EndObject();
}
