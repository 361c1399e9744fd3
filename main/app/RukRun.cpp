// Start-up, run and shutdown of the selected tools.
#include "app/RukRun.h"

#include "app/CRukToolSelection.h"
#include "app/MyToolTable.h"
#include "report/CMyToolSummary.h"
#include "tools/MyToolContext.h"

#include "Errors/RukSystemText.h"
#include "Errors/XTOOErrors.h"
#include "File2/CRukDocumentFile.h"
#include "platform/plat.h"
#include "sk2add/CRukSocketLibrary.h"
#include "socket2/CRukSockThread.h"

#include <cstdio>
#include <string>

namespace {

// Exit codes of the run beyond those the tools note (CMyRunNotes).
const int kExitNormal = CMyRunNotes::eExitNormal;
const int kExitToolFailed = CMyRunNotes::eExitToolFailed;
const int kExitUnknownFailure = 2;
const int kExitTextFailure = 3;
// The run ended as it should but its figures broke a limit given on the command line.
const int kExitThresholdBroken = 5;

// Whether the JSON document was asked for and could not be written. Process's first thread.
bool s_DocumentFailed = false;

// The longest the program runs: 24 hours.
const DWORD kRunLimitMilliseconds = 86400000;

// How long an interrupted run may take to end in order (stop the tools, print the summaries,
// restore the console) before the interrupt ends the program as it would without that order.
// Windows ends a process 5 s after its console is closed or the user logs off, whatever it does.
const DWORD kInterruptGraceMilliseconds = 3000;

// The event the user's interrupt sets while the tools run. Made once and never closed, so that
// the platform's interrupt thread can always set it, even while the run ends.
HANDLE InterruptEvent()
{
    static const HANDLE s_hEvent = plat::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return s_hEvent;
}

// Creates one option's tool. A socket error is reported and start-up goes on with the next
// option; anything else is dropped. A tool whose constructor failed has released all it built.
template <class Create>
void CreateGuarded(CMyRunNotes& notes, Create create)
{
    try {
        create();
    } catch (XTOOSockErr& error) {
        printf("Error: %s\n", error.GetText());
        notes.NoteToolFailure();
    } catch (...) {
        notes.NoteToolFailure();
    }
}

// Writes the document text to the name prepared for it; false, with the reason on standard
// error, when it cannot be written whole.
bool WriteJsonFile(CRukDocumentFile& document, const char* name, const std::string& text)
{
    CRukString reason;
    if (document.Write(text.data(), DWORD(text.size()), &reason))
        return true;
    fprintf(stderr, "Error: cannot write JSON file '%s': %s\n", name, reason.Text());
    return false;
}

// Builds the library and the program's socket thread, creates the tools (and their records),
// runs the thread until it ends or the user interrupts it, and shuts down in order: leaving
// this function destroys the thread object (which deletes every socket left) and then the
// library context, also when an exception leaves it. end tells how and when the run ended.
void RunTools(const CRukToolSelection& selection, CMyRunSummaries& summaries, CMyRunNotes& notes, SMyRunEnd& end)
{
    CRukSocketLibrary library;
    CRukSocketLibrary::SetInstance(&library);
    CRukSockThread thread(nullptr);
    CRukFdSockets* registry = thread.GetSockets();
    // The thread is made before the tools and waits for them: a new thread takes milliseconds
    // under some systems, and a connection made by a tool would sit idle meanwhile.
    if (!thread.CreateHeld())
        throw "!thr.Create()";

    const SMyRunContext run = {registry, &summaries, &notes, &selection.m_options};
    for (int i = 0; i < kMyToolCount; ++i) {
        const SMyToolRow& tool = kMyTools[i];
        if (!tool.m_Selected(selection))
            continue;
        if (tool.m_Guarded)
            CreateGuarded(notes, [&] { tool.m_Create(run, selection); });
        else
            tool.m_Create(run, selection);
    }

    // From now on Ctrl+C (or SIGTERM) ends the run in order, so that it can say what the tools
    // got through; before, nothing has run that a summary could tell of.
    HANDLE interrupt = InterruptEvent();
    if (interrupt != nullptr)
        plat::SetOrderlyInterrupt(interrupt, kInterruptGraceMilliseconds);
    thread.Release();
    // The thread ends by itself once its registry holds no socket.
    const HANDLE waits[2] = {thread.ThreadHandle(), interrupt};
    const DWORD woke = plat::WaitForMultipleObjects(interrupt != nullptr ? 2 : 1, waits, FALSE, kRunLimitMilliseconds);
    end.m_Time = CMyToolSummary::Now();
    end.m_Interrupted = woke == WAIT_OBJECT_0 + 1;
}

}  // namespace

bool RunDocumentFailed()
{
    return s_DocumentFailed;
}

int RunToolSelection(const CRukToolSelection& selection)
{
    s_DocumentFailed = false;
    // Whether the document can be made where it is asked for is known before any tool starts:
    // a run whose figures could not be kept sends nothing.
    const char* json = selection.m_options.m_json;
    CRukDocumentFile document;
    CRukString reason;
    if (json != nullptr && !document.Prepare(json, &reason)) {
        fprintf(stderr, "Error: cannot write JSON file '%s': %s\n", json, reason.Text());
        s_DocumentFailed = true;
        return CMyRunNotes::eExitFileFailed;
    }
    int exitCode = kExitNormal;
    // What the tools note while they run decides the exit code when nothing graver does.
    CMyRunNotes notes;
    // The records outlive the tools and the socket thread: they are printed after both are gone.
    CMyRunSummaries summaries;
    summaries.SetThresholds(selection.m_options.m_thresholds);
    SMyRunEnd end = {0, false};
    try {
        RunTools(selection, summaries, notes, end);
    } catch (const char* text) {
        printf("%s\n", text);
        exitCode = kExitTextFailure;
    } catch (XTOOSockErr& error) {
        // The library could not start, or the TCP client could not be created (its server not
        // resolved, its connect refused at once).
        printf("Error: %s\n", error.GetText());
        exitCode = kExitToolFailed;
    } catch (...) {
        printf("catch(...)\n");
        exitCode = kExitUnknownFailure;
    }
    CRukSocketLibrary::SetInstance(nullptr);
    // What the tools got through, on standard error, once no thread counts into the records;
    // also for a run whose tool could not be made (its record says why).
    summaries.Print(end);
    const bool broken = summaries.PrintBreaches();
    if (exitCode == kExitNormal)
        exitCode = notes.ExitCode();
    // A failure tells more than a figure out of bounds.
    if (exitCode == kExitNormal && broken)
        exitCode = kExitThresholdBroken;
    // A document asked for and not written always shows in the exit code, whatever else
    // happened, and also when the run was interrupted.
    if (json != nullptr && !WriteJsonFile(document, json, summaries.Json(end))) {
        s_DocumentFailed = true;
        exitCode = CMyRunNotes::eExitFileFailed;
    }
    return exitCode;
}
