// What a tool is handed when it is made: the registry its sockets join, its summary record and
// the run's failure notes, which decide the exit code.
#pragma once

#include "report/CMyToolSummary.h"
#include "tools/MyToolArguments.h"

#include <atomic>
#include <memory>

class CRukFdSockets;

// The failures the tools note while they run; the gravest decides the run's exit code. Made by
// the run before the tools, read once the program's socket thread has ended. Any thread.
class CMyRunNotes {
public:
    // Exit codes of the run.
    enum {
        eExitNormal = 0,
        // A tool could not be created or failed in a way it could not get over.
        eExitToolFailed = 1,
        // A tool's file failed while it ran (a write or a read): the code of a file that cannot
        // be opened.
        eExitFileFailed = 2,
    };

    // A tool reported a failure that it could not get over (its connection failed): the run
    // ends with exit code 1 unless a graver failure decides the code.
    void NoteToolFailure() { Note(eExitToolFailed); }
    // A tool's file failed while it ran: the run ends with exit code 2.
    void NoteFileFailure() { Note(eExitFileFailed); }
    // The gravest failure noted so far (eExitNormal: none).
    int ExitCode() const { return m_Failure.load(); }

private:
    // Raises the noted code to code, unless a graver one is noted already.
    void Note(int code)
    {
        int noted = m_Failure.load();
        while (noted < code && !m_Failure.compare_exchange_weak(noted, code)) {
        }
    }

    std::atomic<int> m_Failure{eExitNormal};
};

// Handed to a tool's constructor. The record is made before the tool and joins the run's
// records once the tool is made; it outlives the tool, so the tool never checks for it.
template <class Record>
struct SMyToolContext {
    // The registry of the program's socket thread, which the tool's sockets join.
    CRukFdSockets* m_pRegistry;
    // The record the tool counts into; never null.
    Record* m_pRecord;
    // The run's failure notes; never null.
    CMyRunNotes* m_pNotes;
};

// What the run hands every tool's creation function: the registry, the run's records, its
// failure notes and the options.
struct SMyRunContext {
    CRukFdSockets* m_pRegistry;
    CMyRunSummaries* m_pSummaries;
    CMyRunNotes* m_pNotes;
    const SMyRunOptions* m_pOptions;

    // Makes a tool with its record: make(context) builds the tool from the context that holds
    // record. The record joins the run's records only once the tool is made, so a tool that
    // could not be made leaves no summary. Returns the tool.
    template <class Record, class Make>
    auto MakeTool(Record* record, Make make) const -> decltype(make(SMyToolContext<Record>()))
    {
        std::unique_ptr<Record> owned(record);
        auto tool = make(SMyToolContext<Record>{m_pRegistry, owned.get(), m_pNotes});
        m_pSummaries->Add(owned.release());
        return tool;
    }
};

// Tools get the low 16 bits of the port as read; messages show the value as read.
inline uint16_t ToolPort(int port)
{
    return static_cast<uint16_t>(port & 0xFFFF);
}
