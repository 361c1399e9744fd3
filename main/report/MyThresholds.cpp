// The check of a run's figures against the limits given on its command line.
#include "report/MyThresholds.h"

#include "report/CMySummaryText.h"

void SMyCheckedFigures::AddJitter(int64_t microseconds)
{
    if (!m_HasJitter || microseconds > m_Jitter)
        m_Jitter = microseconds;
    m_HasJitter = true;
}

const char* SMyBreach::Option() const
{
    switch (m_Threshold) {
    case eMyMaxLoss:
        return "--max-loss";
    case eMyMaxRtt:
        return "--max-rtt";
    case eMyMaxJitter:
        break;
    }
    return "--max-jitter";
}

const char* SMyBreach::JsonName() const
{
    return Option() + 2;
}

CRukString SMyBreach::Line(const SMyThresholds& limits) const
{
    const char* limit = m_Threshold == eMyMaxLoss  ? limits.m_MaxLossText
                        : m_Threshold == eMyMaxRtt ? limits.m_MaxRttText
                                                   : limits.m_MaxJitterText;
    const CRukString head = CRukString::Formatted("threshold broken: %s %s: ", Option(), limit);
    if (m_Tool.IsEmpty()) {
        const char* what = m_Threshold == eMyMaxLoss  ? "no tool measured a loss"
                           : m_Threshold == eMyMaxRtt ? "no tool measured a round trip"
                                                      : "no tool measured a jitter";
        return head + CRukString(what);
    }
    if (m_Threshold == eMyMaxLoss)
        return head + CRukString::Formatted("%S: loss %D.%03D%%", &m_Tool, m_Value / 1000, m_Value % 1000);
    const CRukString value = CMySummaryText::Milliseconds(m_Value);
    return head + CRukString::Formatted(m_Threshold == eMyMaxRtt ? "%S: round-trip p99 %S ms" : "%S: jitter %S ms",
                                        &m_Tool, &value);
}

void CheckThresholds(const SMyThresholds& limits, const CRukString& tool, const SMyCheckedFigures& figures,
                     std::vector<SMyBreach>& breaches, SMyCheckedFigures& measured)
{
    if (figures.m_Expected > 0) {
        measured.m_Expected += figures.m_Expected;
        // Compared exactly: lost / expected > limit / 100,000.
        if (limits.m_MaxLoss >= 0 && figures.m_Lost * 100000 > limits.m_MaxLoss * figures.m_Expected)
            breaches.push_back({eMyMaxLoss, tool, figures.m_Lost * 100000 / figures.m_Expected});
    }
    if (figures.m_HasRtt) {
        measured.m_HasRtt = true;
        if (limits.m_MaxRtt >= 0 && figures.m_RttP99 > limits.m_MaxRtt)
            breaches.push_back({eMyMaxRtt, tool, figures.m_RttP99});
    }
    if (figures.m_HasJitter) {
        measured.m_HasJitter = true;
        if (limits.m_MaxJitter >= 0 && figures.m_Jitter > limits.m_MaxJitter)
            breaches.push_back({eMyMaxJitter, tool, figures.m_Jitter});
    }
}

void CheckUnmeasured(const SMyThresholds& limits, const SMyCheckedFigures& measured, std::vector<SMyBreach>& breaches)
{
    if (limits.m_MaxLoss >= 0 && measured.m_Expected == 0)
        breaches.push_back({eMyMaxLoss, CRukString(), 0});
    if (limits.m_MaxRtt >= 0 && !measured.m_HasRtt)
        breaches.push_back({eMyMaxRtt, CRukString(), 0});
    if (limits.m_MaxJitter >= 0 && !measured.m_HasJitter)
        breaches.push_back({eMyMaxJitter, CRukString(), 0});
}
