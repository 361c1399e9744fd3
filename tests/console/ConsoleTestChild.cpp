// The child scenarios and the way the tests start them.
#include "ConsoleTestChild.h"

#include "console/CRukConsoleState.h"
#include "console/StdOutPrintf.h"

#include "platform/plat.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace console_test {

namespace {

// Messages through every kind of conversion the tools use, then the byte counts they returned.
int PrintfScenario()
{
    int plain = StdOutPrintf("plain line\n");
    int formatted = StdOutPrintf("%s=%d %I %,D|\n", "x", 42, 0x7F000001u, (int64_t)1234567);
    int empty = StdOutPrintf("");
    CRukString utf8("\xC3\xA9t\xC3\xA9");
    int string = StdOutPrintf("%S\n", &utf8);
    CRukString format("from a string %d\n");
    int owned = StdOutPrintf(format, 7);
    StdOutPrintf("%d %d %d %d %d\n", plain, formatted, empty, string, owned);
    return 0;
}

// The console set up and restored while standard output goes to a file: no font message, the
// code pages switched for the run and put back.
int ConsoleScenario()
{
    UINT beforeOutput = plat::GetConsoleOutputCP();
    UINT beforeInput = plat::GetConsoleCP();
    CRukConsoleState state;
    state.SetUp();
    UINT duringOutput = plat::GetConsoleOutputCP();
    UINT duringInput = plat::GetConsoleCP();
    state.Restore();
    StdOutPrintf("before=%u,%u during=%u,%u after=%u,%u saved=%u,%u name=%d\n", beforeOutput, beforeInput, duringOutput,
                 duringInput, plat::GetConsoleOutputCP(), plat::GetConsoleCP(), state.GetSavedOutputCodePage(),
                 state.GetSavedInputCodePage(), state.GetSavedFontName().Length());
    return 0;
}

}  // namespace

int RunChildScenario(const std::string& name)
{
    if (name == "printf")
        return PrintfScenario();
    if (name == "console")
        return ConsoleScenario();
    return 99;
}

std::string RunChild(const std::string& scenario, bool* failed)
{
    *failed = true;
    namespace fs = std::filesystem;
    std::random_device random;
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path output = fs::temp_directory_path() /
                      ("nettest_console_" + std::to_string(random()) + "_" + std::to_string(now % 1000003) + ".out");
    output.make_preferred();
    fs::path program = fs::absolute(fs::path(g_ProgramPath)).make_preferred();
    // The system's command interpreter gets a plain command line; paths with blanks are not
    // supported by these tests.
    if (program.string().find(' ') != std::string::npos || output.string().find(' ') != std::string::npos)
        return std::string();
    const std::string command = program.string() + " --child=" + scenario + " > " + output.string();
    std::system(command.c_str());
    std::ifstream in(output, std::ios::binary);
    if (!in)
        return std::string();
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ignored;
    fs::remove(output, ignored);
    *failed = false;
    return bytes;
}

}  // namespace console_test
