// What each tool of a run got through, for the summaries the run prints on standard error when
// it ends (by itself, or when the user interrupts it). CMyToolSummary is one tool's record: the
// run creates it with the tool, the tool counts into it while it runs, and the run keeps it
// after the registry has deleted the tool. CMyRunSummaries holds the records in the order the
// tools were created and prints one block per tool.
// Thread rule: a record is created on the process's first thread before the program's socket
// thread starts, counted into on that socket thread only, and read (printed) on the first
// thread only after the socket thread has ended.
#pragma once

#include "report/MyThresholds.h"

#include "containers/CRukDList.h"
#include "text/CRukString.h"

#include <cstdint>
#include <string>
#include <vector>

class CMyJsonWriter;

// How the run ended, for records of tools that were still running then.
struct SMyRunEnd {
    // Library time of the end (microseconds, GetSockTime).
    int64_t m_Time;
    // Whether the user interrupted the run.
    bool m_Interrupted;
};

class CMyToolSummary : public CRukDLink {
public:
    // title names the tool and its address; it heads the block.
    explicit CMyToolSummary(const CRukString& title);
    virtual ~CMyToolSummary();
    CMyToolSummary(const CMyToolSummary&) = delete;
    CMyToolSummary& operator=(const CMyToolSummary&) = delete;

    // The block: "--- <title> ---" and the tool's lines, each ending in a line feed.
    CRukString Text(const SMyRunEnd& end) const;
    // The record as one JSON object: "tool" (the tool's kind), "title", "created" and the
    // tool's figures, or, for a tool that could not be made, the "error" that kept it from being
    // made.
    void Json(CMyJsonWriter& json, const SMyRunEnd& end) const;
    // Takes a progress line the record has shown off the screen; most tools show none.
    virtual void ClearProgress() {}
    // Marks the record's tool as one that could not be made, for the reason error: the block
    // and the JSON object then say so instead of giving figures.
    void NotCreated(const CRukString& error);
    // The figures the run's limits are checked against; none for most tools.
    virtual SMyCheckedFigures Checked() const { return SMyCheckedFigures(); }
    const CRukString& Title() const { return m_Title; }

    // The library time now (microseconds); 0 when no library context exists. Any thread.
    static int64_t Now();

protected:
    // Appends the tool's lines to text.
    virtual void AppendLines(CRukString& text, const SMyRunEnd& end) const = 0;
    // The tool's kind as the JSON document names it ("udp-receiver", ...).
    virtual const char* ToolName() const = 0;
    // Adds the tool's figures to the JSON object that Json has opened.
    virtual void AppendJson(CMyJsonWriter& json, const SMyRunEnd& end) const = 0;
    // Appends line and a line feed.
    static void AppendLine(CRukString& text, const CRukString& line);

private:
    CRukString m_Title;
    // Why the tool could not be made; empty for a tool that was made.
    CRukString m_CreateError;
    // Whether the tool was made.
    bool m_Created = true;
};

class CMyRunSummaries {
public:
    // The version of the JSON document's layout (doc/nettest-summary.schema.json): a new member
    // raises the minor number, a changed or removed one the major number.
    static constexpr const char* kJsonVersion = "1.3.0";

    CMyRunSummaries() = default;
    CMyRunSummaries(const CMyRunSummaries&) = delete;
    CMyRunSummaries& operator=(const CMyRunSummaries&) = delete;

    // Takes record over and puts it after the records added before; returns it.
    template <class Record>
    Record* Add(Record* record)
    {
        m_Records.AddAtEnd(record);
        return record;
    }
    // Deletes record again (its tool could not be finished).
    void Remove(CMyToolSummary* record);
    // Takes every progress line off the screen.
    void ClearProgress();
    // Every block, in the order of the records.
    CRukString Text(const SMyRunEnd& end) const;
    // Clears the progress lines, then writes each block to standard error with one write.
    void Print(const SMyRunEnd& end);
    // The JSON document of every record: {"version": ..., "interrupted": ..., "tools": [...]},
    // and with limits "thresholds" and "thresholds_broken".
    std::string Json(const SMyRunEnd& end) const;
    // The limits the records are checked against once the run has ended.
    void SetThresholds(const SMyThresholds& limits) { m_Thresholds = limits; }
    // Every limit broken, record by record, then the limits no record had a figure for.
    std::vector<SMyBreach> Breaches() const;
    // Writes the line of each limit broken to standard error; returns whether any was.
    bool PrintBreaches() const;

private:
    // The records, oldest first; deleted with the list.
    CRukDListAD<CMyToolSummary> m_Records;
    SMyThresholds m_Thresholds;
};
