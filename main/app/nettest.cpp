// nettest: console network test tool. Entry point.
#include "console/CRukConsoleState.h"
#include "console/StdOutPrintf.h"
#include "app/CRukToolSelection.h"
#include "app/RukRun.h"

#include "platform/plat.h"

#include <cstdio>

namespace {
// The exit code of a command line that cannot be run, and of a call without arguments.
const int kExitUsage = 4;
// A tool could not run (as the run ends when a tool fails).
const int kExitToolFailed = 1;
}  // namespace

int main(int systemArgc, char** systemArgv)
{
    // The arguments as UTF-8, whatever script the names are in (Windows hands the C runtime's
    // argv over in the ANSI code page, which loses every character it lacks).
    int argc = 0;
    char** argv = plat::GetArgumentsUtf8(systemArgc, systemArgv, &argc);

    // Two writers share standard output: the C runtime's formatted output and StdOutPrintf, which
    // writes each message straight to the handle. With the C runtime unbuffered every line reaches
    // a pipe or a file when it is printed, in the order printed, and none is lost when the user
    // interrupts the program.
    setvbuf(stdout, nullptr, _IONBF, 0);
    KeepRedirectedStreamsExact();

    // The console is switched to UTF-8 and the run's font before anything is printed, and put
    // back last on every path; the interrupt handler that SetUp installs puts it back when an
    // interrupt ends the program at once (before or after the tools run, or when the orderly end
    // of an interrupted run does not finish in time).
    CRukConsoleState console;
    console.SetUp();

    // The usage asked for with --help is a normal end; without any argument it is a usage error.
    switch (CRukToolSelection::CommandOf(argc, argv)) {
    case CRukToolSelection::ePrintUsage:
        PrintUsage(argv[0]);
        // Asked for, the usage also lists the options; without arguments it is the six lines.
        if (argc >= 2)
            PrintOptions(argv[0]);
        console.Restore();
        return argc < 2 ? kExitUsage : 0;
    case CRukToolSelection::ePrintVersion:
        PrintVersion();
        console.Restore();
        return 0;
    case CRukToolSelection::eRunTools:
        break;
    }

    const CRukToolSelection selection = CRukToolSelection::FromCommandLine(argc, argv);
    if (!selection.IsRunnable()) {
        // A command line that cannot be run says why, with the usage, and runs nothing.
        fprintf(stderr, "%s\n", selection.m_Problem.Text());
        PrintUsage(argv[0], stderr);
        PrintOptions(argv[0], stderr);
        console.Restore();
        return kExitUsage;
    }
    for (int i = 0; i < selection.m_WarningCount; ++i)
        fprintf(stderr, "%s\n", selection.m_Warnings[i].Text());
    if (!selection.m_Refused.IsEmpty()) {
        // A tool's argument it cannot take: the tool fails before it starts.
        fprintf(stderr, "%s\n", selection.m_Refused.Text());
        console.Restore();
        return kExitToolFailed;
    }
    const int exitCode = RunToolSelection(selection);
    console.Restore();

    // A run the user interrupted has ended in order and printed its summaries; the program now
    // ends as the interrupt ends a program, so that whoever started it sees that.
    // A document that could not be written is told by the exit code instead.
    if (plat::GetOrderlyInterrupt() != 0 && !RunDocumentFailed())
        plat::EndInterrupted();
    return exitCode;
}
