// The limits a script puts on a run's figures ("--max-loss", "--max-rtt", "--max-jitter") and
// the check of the records against them once the run has ended. A run that breaks one ends as
// usual; its summary and JSON document name each limit broken and the run exits with 5.
// Thread rule: as CMyToolSummary.
#pragma once

#include "text/CRukString.h"

#include <cstdint>
#include <vector>

// The limits; -1 for a limit not given.
struct SMyThresholds {
    // Thousandths of a percent of the datagrams expected that were lost.
    int64_t m_MaxLoss = -1;
    // Microseconds of the round trip's 99th percentile.
    int64_t m_MaxRtt = -1;
    // Microseconds of jitter.
    int64_t m_MaxJitter = -1;
    // The limits as they were typed, for the lines that name them.
    const char* m_MaxLossText = nullptr;
    const char* m_MaxRttText = nullptr;
    const char* m_MaxJitterText = nullptr;

    bool Any() const { return m_MaxLoss >= 0 || m_MaxRtt >= 0 || m_MaxJitter >= 0; }
};

// The figures of one record that the limits are checked against.
struct SMyCheckedFigures {
    // Datagrams lost of those expected; no loss figure while m_Expected is 0.
    int64_t m_Lost = 0;
    int64_t m_Expected = 0;
    // The 99th percentile of the round trips (microseconds), when there was one.
    bool m_HasRtt = false;
    int64_t m_RttP99 = 0;
    // The highest jitter of its streams (microseconds), when one was measured.
    bool m_HasJitter = false;
    int64_t m_Jitter = 0;

    // Takes a jitter of another stream of the record.
    void AddJitter(int64_t microseconds);
};

// Which limit a breach is of.
enum EMyThreshold {
    eMyMaxLoss,
    eMyMaxRtt,
    eMyMaxJitter,
};

// A limit broken: by a record's figure, or, with an empty m_Tool, by no record measuring the
// figure at all (a limit that nothing was checked against is not kept).
struct SMyBreach {
    EMyThreshold m_Threshold;
    // The title of the record that broke it; empty for none.
    CRukString m_Tool;
    // The figure: thousandths of a percent for the loss, microseconds otherwise.
    int64_t m_Value;

    // The option's name: "--max-loss".
    const char* Option() const;
    // The JSON document's name of the limit: "max_loss".
    const char* JsonName() const;
    // The line on standard error, without its line end: "threshold broken: --max-loss 1: UDP
    // sender to 127.0.0.1:7000: loss 25.000%".
    CRukString Line(const SMyThresholds& limits) const;
};

// Checks one record's figures against the limits, appending what it breaks to breaches; measured
// receives which figures the record had.
void CheckThresholds(const SMyThresholds& limits, const CRukString& tool, const SMyCheckedFigures& figures,
                     std::vector<SMyBreach>& breaches, SMyCheckedFigures& measured);
// Appends a breach without a record for each limit that no record had a figure for.
void CheckUnmeasured(const SMyThresholds& limits, const SMyCheckedFigures& measured, std::vector<SMyBreach>& breaches);
