// The split of a Windows command line into UTF-8 arguments, on both backends.
#include "PlatTestUtil.h"

#include "platform/plat_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plattest::Wide;

struct SplitCase {
    const char* m_Line;
    std::vector<std::string> m_Arguments;
};

TEST(CommandLine, SplitsByTheRuntimeRules)
{
    const SplitCase cases[] = {
        {"nettest.exe", {"nettest.exe"}},
        {"nettest.exe /udpr 7000", {"nettest.exe", "/udpr", "7000"}},
        {"  nettest.exe", {"", "nettest.exe"}},
        {"nettest.exe \t a  \t b \t", {"nettest.exe", "a", "b"}},
        // The program's name: quotes dropped, backslashes plain, a quoted blank kept.
        {"\"C:\\Program Files\\nettest.exe\" x", {"C:\\Program Files\\nettest.exe", "x"}},
        {"C:\\a\\\"b c\"\\d.exe x", {"C:\\a\\b c\\d.exe", "x"}},
        // Quoted parts, also inside an argument, and the empty argument.
        {"p \"a b\" c\"d e\"f \"\"", {"p", "a b", "cd ef", ""}},
        // Two double quotes inside a quoted part are one; outside, they are an empty quoted part.
        {"p \"a\"\"b\" x\"\"y", {"p", "a\"b", "xy"}},
        // Backslashes before a double quote: pairs give one each, an odd one makes it plain.
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p \\\"a\\\"", {"p", "\"a\""}},
        {"p a\\b\\\\c\\", {"p", "a\\b\\\\c\\"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        // A quoted part that the line ends in.
        {"p \"a b", {"p", "a b"}},
        // Names in any script arrive as UTF-8.
        {"p \xD0\xB2\xD1\x85\xD0\xBE\xD0\xB4.bin \"\xE5\x87\xBA \xE5\x8A\x9B.json\" n\xC3\xB6\xE2\x82\xAC",
         {"p", "\xD0\xB2\xD1\x85\xD0\xBE\xD0\xB4.bin", "\xE5\x87\xBA \xE5\x8A\x9B.json", "n\xC3\xB6\xE2\x82\xAC"}},
    };
    for (const SplitCase& c : cases) {
        const plattest::WideString line = Wide(c.m_Line);
        EXPECT_EQ(plat::SplitCommandLine(line.c_str()), c.m_Arguments) << c.m_Line;
    }
}

TEST(CommandLine, EmptyLineGivesAnEmptyProgramName)
{
    const WCHAR empty[1] = {0};
    EXPECT_EQ(plat::SplitCommandLine(empty), std::vector<std::string>{""});
    EXPECT_TRUE(plat::SplitCommandLine(nullptr).empty());
}

TEST(CommandLine, SupplementaryCharactersArriveWhole)
{
    // U+1F600 as its surrogate pair.
    const WCHAR line[] = {'p', ' ', 0xD83D, 0xDE00, 0};
    EXPECT_EQ(plat::SplitCommandLine(line), (std::vector<std::string>{"p", "\xF0\x9F\x98\x80"}));
}

}  // namespace
