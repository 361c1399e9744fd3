// Start-up, run and shutdown of the tools that the command line selected.
#pragma once

class CRukString;
class CRukToolSelection;

// Starts the socket library, creates the selected tools in their fixed order, runs the program's
// socket thread until it ends (24 hours at most), shuts everything down in order and returns the
// exit code: 0 when every tool ran and ended normally, 1 when a tool could not be created or
// failed (NoteToolFailure), 2 after an unknown failure (a file that could not be opened) or when
// a tool's file failed while it ran (NoteFileFailure), 3 after a text failure (no socket
// thread). Every report goes to standard output.
// Runs on the process's first thread.
int RunToolSelection(const CRukToolSelection& selection);

// Marks the run as failed: a tool reported a failure that it could not get over (its connection
// failed). The run then ends with exit code 1 unless a graver failure decides the code. Any
// thread.
void NoteToolFailure();
// Notes why the tool being created cannot be made (the text of the error line it prints), for
// the tool's record. Process's first thread, while the tools are created.
void NoteCreationError(const CRukString& text);
// Whether the run's JSON document was asked for and could not be written; the exit code is then
// 2, also after an interrupt. After RunToolSelection.
bool RunDocumentFailed();
// Marks the run as failed because a tool's file failed while it ran (a write or a read): the run
// then ends with exit code 2, as when a file cannot be opened. Any thread.
void NoteFileFailure();
