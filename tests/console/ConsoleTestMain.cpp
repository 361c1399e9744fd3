// The console tests' own entry point. Started with "--child=<scenario>" the program runs one
// scenario of ConsoleTestChild.cpp instead of the tests: the tests start it that way with its
// standard output redirected to a file, and check what lands there.
#include "ConsoleTestChild.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace console_test {
std::string g_ProgramPath;
}

int main(int argc, char** argv)
{
    console_test::g_ProgramPath = argc > 0 ? argv[0] : "";
    const char* prefix = "--child=";
    if (argc > 1 && strncmp(argv[1], prefix, strlen(prefix)) == 0)
        return console_test::RunChildScenario(argv[1] + strlen(prefix));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
