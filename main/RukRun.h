// Start-up, run and shutdown of the tools that the command line selected.
#pragma once

class CRukToolSelection;

// Starts the socket library, creates the selected tools in their fixed order, runs the program's
// socket thread until it ends (24 hours at most), shuts everything down in order and returns the
// exit code: 0, 2 (an unknown failure) or 3 (a text failure). Every report goes to standard output.
// Runs on the process's first thread.
int RunToolSelection(const CRukToolSelection& selection);
