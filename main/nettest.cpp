// nettest: console network test tool. Entry point.
#include "CRukConsoleState.h"
#include "CRukToolSelection.h"
#include "RukRun.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Two writers share standard output: the C runtime's formatted output and StdOutPrintf, which
    // writes each message straight to the handle. With the C runtime unbuffered every line reaches
    // a pipe or a file when it is printed, in the order printed, and none is lost when the user
    // interrupts the program.
    setvbuf(stdout, nullptr, _IONBF, 0);

    // The console is switched to UTF-8 and the run's font before anything is printed, and put
    // back last on every path; the interrupt handler that SetUp installs puts it back when the
    // user ends the program with Ctrl+C.
    CRukConsoleState console;
    console.SetUp();

    if (CRukToolSelection::IsUsageCall(argc)) {
        PrintUsage(argv[0]);
        console.Restore();
        return 4;
    }

    const CRukToolSelection selection = CRukToolSelection::FromCommandLine(argc, argv);
    const int exitCode = RunToolSelection(selection);
    console.Restore();

    return exitCode;
}
