// The text and JSON renderings of a receiver's source list.
#include "report/CMySourceListReport.h"

#include "report/CMyJsonWriter.h"
#include "report/CMySummaryText.h"

CRukString SourceAddressText(const SMySourceAddress& address)
{
    return address.m_Family == 4 ? CMySummaryText::Endpoint(address.m_IPv4, address.m_Port)
                                 : CMySummaryText::Endpoint(address.m_IPv6, address.m_Port);
}

namespace {

void AppendLine(CRukString& text, const CRukString& line)
{
    text = text + line + CRukString("\n");
}

CRukString NumberedLine(const CMySequenceTracker& numbers)
{
    CRukString line;
    if (numbers.IsEmpty()) {
        line = CRukString("  numbered datagrams");
    } else {
        const CRukString lost = CMySummaryText::Percent(numbers.Lost(), numbers.Expected());
        line = CRukString::Formatted("  numbered %D to %D: %,D lost (%S%%), %,D duplicated, %,D out of order",
                                     int64_t(numbers.Lowest()), int64_t(numbers.Highest()), numbers.Lost(), &lost,
                                     numbers.Duplicated(), numbers.OutOfOrder());
    }
    if (numbers.Restarts() > 0)
        line = line + CRukString::Formatted(", restarted %,D times", numbers.Restarts());
    if (numbers.Untracked() > 0)
        line = line + CRukString::Formatted("; figures incomplete: %,D datagrams too far from the range to track",
                                            numbers.Untracked());
    return line;
}

CRukString JitterLine(const CMyJitter& jitter)
{
    const CRukString value = CMySummaryText::Milliseconds(jitter.Microseconds());
    switch (jitter.Kind()) {
    case CMyJitter::eEstimate:
        return CRukString::Formatted("  jitter %S ms (RFC 3550, from the send times in the payloads)", &value);
    case CMyJitter::eSpread:
        return CRukString::Formatted(
            "  interarrival spread %S ms (standard deviation; the payloads carry no send times)", &value);
    case CMyJitter::eNone:
        break;
    }
    return CRukString();
}

}  // namespace

void AppendSourceLines(CRukString& text, const CMySourceList& list)
{
    for (const CMySourceList::SSource* source = list.First(); source != nullptr; source = list.Next(source)) {
        const CRukString address = SourceAddressText(source->m_Address);
        AppendLine(text, CRukString::Formatted("from %S: %,D datagrams, %,D bytes", &address, source->m_Datagrams,
                                               source->m_Bytes));
        if (source->m_pNumbers == nullptr)
            continue;
        AppendLine(text, NumberedLine(*source->m_pNumbers));
        const CRukString jitter = JitterLine(source->m_Jitter);
        if (!jitter.IsEmpty())
            AppendLine(text, jitter);
    }
    if (list.OtherDatagrams() > 0)
        AppendLine(text, CRukString::Formatted("from further sources: %,D datagrams, %,D bytes", list.OtherDatagrams(),
                                               list.OtherBytes()));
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
        json.String("from", SourceAddressText(source->m_Address));
        json.Number("datagrams", source->m_Datagrams);
        json.Number("bytes", source->m_Bytes);
        const CMySequenceTracker* numbers = source->m_pNumbers;
        if (numbers == nullptr || numbers->IsEmpty()) {
            json.Null("numbered");
        } else {
            json.BeginObject("numbered");
            json.Number("lowest", int64_t(numbers->Lowest()));
            json.Number("highest", int64_t(numbers->Highest()));
            json.Number("lost", numbers->Lost());
            json.Number("duplicated", numbers->Duplicated());
            json.Number("out_of_order", numbers->OutOfOrder());
            json.Number("restarts", numbers->Restarts());
            json.Number("untracked", numbers->Untracked());
            json.EndObject();
        }
        const CMyJitter& jitter = source->m_Jitter;
        if (jitter.Kind() == CMyJitter::eNone) {
            json.Null("jitter_ms");
            json.Null("jitter_kind");
        } else {
            json.Milliseconds("jitter_ms", jitter.Microseconds());
            json.String("jitter_kind", jitter.Kind() == CMyJitter::eEstimate ? "rfc3550" : "interarrival-spread");
        }
        json.EndObject();
    }
    json.EndArray();
    json.BeginObject("further_sources");
    json.Number("datagrams", list.OtherDatagrams());
    json.Number("bytes", list.OtherBytes());
    json.EndObject();
}
