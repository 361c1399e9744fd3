// Scenarios that a console test runs in a child process of its own program, whose standard
// output the test has redirected to a file.
#pragma once

#include <string>

namespace console_test {

// argv[0] of this program, as it was started.
extern std::string g_ProgramPath;

// Runs the named scenario; the exit code of the child. An unknown name gives 99.
int RunChildScenario(const std::string& name);

// Starts this program with "--child=<scenario>", standard output going to a fresh file; returns
// the bytes of that file. An empty string with failure set when the child could not be started.
std::string RunChild(const std::string& scenario, bool* failed);

}  // namespace console_test
