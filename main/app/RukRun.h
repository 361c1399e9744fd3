// Start-up, run and shutdown of the tools that the command line selected.
#pragma once

class CRukToolSelection;

// Starts the socket library, creates the selected tools in the order of the table of tools
// (app/MyToolTable.h), each with the run's context, runs the program's socket thread until it
// ends (24 hours at most), shuts everything down in order and returns the exit code: 0 when
// every tool ran and ended normally, 1 when a tool could not be created or failed (noted in
// the run's CMyRunNotes), 2 after an unknown failure (a file that could not be opened) or when
// a tool's file failed while it ran, 3 after a text failure (no socket thread). Every report
// goes to standard output.
// Runs on the process's first thread.
int RunToolSelection(const CRukToolSelection& selection);

// Whether the run's JSON document was asked for and could not be written; the exit code is then
// 2, also after an interrupt. After RunToolSelection.
bool RunDocumentFailed();
