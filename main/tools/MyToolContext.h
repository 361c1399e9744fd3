// What a tool is handed when it is made: the registry its sockets join, its summary record and
// the run's failure notes, which decide the exit code.
#pragma once

#include "report/CMyToolSummary.h"
#include "tools/MyToolArguments.h"

#include "Errors/XTOOErrors.h"
#include "text/CRukString.h"

#include <atomic>
#include <cstdio>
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
    // Notes why the tool being made cannot be made (the text of the error line it prints), for
    // its record. Process's first thread, while the tools are made.
    void NoteCreationError(const CRukString& text) { m_CreationError = text; }
    // Takes the reason noted by NoteCreationError (empty when none was), so that the next tool
    // starts without one.
    CRukString TakeCreationError()
    {
        const CRukString text = m_CreationError;
        m_CreationError = CRukString();
        return text;
    }

private:
    // Raises the noted code to code, unless a graver one is noted already.
    void Note(int code)
    {
        int noted = m_Failure.load();
        while (noted < code && !m_Failure.compare_exchange_weak(noted, code)) {
        }
    }

    std::atomic<int> m_Failure{eExitNormal};
    // See NoteCreationError. Process's first thread.
    CRukString m_CreationError;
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

    // A tool that could not be made for reason before its making began (its host not found):
    // said on standard error, noted as the tool's failure, and kept as record, which says why.
    void NotMade(CMyToolSummary* record, const CRukString& reason) const
    {
        fprintf(stderr, "Error: %s\n", reason.Text());
        m_pNotes->NoteToolFailure();
        m_pSummaries->Add(record)->NotCreated(reason);
    }

    // Makes a tool with its record: make(context) builds the tool from the context that holds
    // record. The record joins the run's records first: a tool that could not be made keeps its
    // record, which says why (the error that leaves make, or the reason the tool noted), and the
    // failure goes on to the caller. Returns the tool.
    template <class Record, class Make>
    auto MakeTool(Record* record, Make make) const -> decltype(make(SMyToolContext<Record>()))
    {
        m_pSummaries->Add(record);
        m_pNotes->TakeCreationError();
        try {
            return make(SMyToolContext<Record>{m_pRegistry, record, m_pNotes});
        } catch (XTOOSockErr& error) {
            record->NotCreated(CRukString(error.GetText()));
            throw;
        } catch (...) {
            const CRukString noted = m_pNotes->TakeCreationError();
            record->NotCreated(noted.IsEmpty() ? CRukString("unknown failure") : noted);
            throw;
        }
    }
};

// Tools get the low 16 bits of the port as read; messages show the value as read.
inline uint16_t ToolPort(int port)
{
    return static_cast<uint16_t>(port & 0xFFFF);
}
