// Conformance of the console calls on both backends, and the decoding of terminal key sequences
// into PC console key codes.
#include "PlatTestUtil.h"
#include "platform/plat_key_decoder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(PlatConsole, CodePagesAreReportedBack)
{
    UINT input = plat::GetConsoleCP();
    UINT output = plat::GetConsoleOutputCP();
    if (input == 0 || output == 0)
        GTEST_SKIP() << "no console attached";
    ASSERT_TRUE(plat::SetConsoleOutputCP(CP_UTF8));
    ASSERT_TRUE(plat::SetConsoleCP(CP_UTF8));
    EXPECT_EQ(plat::GetConsoleOutputCP(), CP_UTF8);
    EXPECT_EQ(plat::GetConsoleCP(), CP_UTF8);
    ASSERT_TRUE(plat::SetConsoleOutputCP(437));
    EXPECT_EQ(plat::GetConsoleOutputCP(), 437u);
    EXPECT_EQ(plat::GetConsoleCP(), CP_UTF8);  // the two are separate
    plat::SetConsoleOutputCP(output);
    plat::SetConsoleCP(input);
    EXPECT_EQ(plat::GetConsoleOutputCP(), output);
    EXPECT_EQ(plat::GetConsoleCP(), input);
}

TEST(PlatConsole, MissingFunctionsAreNotFound)
{
    HMODULE module = plat::LoadLibraryW(PLAT_W("Kernel32.dll"));
    if (module) {
        EXPECT_EQ(plat::GetProcAddress(module, "NoSuchFunctionInThisModule"), nullptr);
        EXPECT_TRUE(plat::FreeLibrary(module));
    } else {
        EXPECT_NE(plat::GetLastError(), 0u);
        EXPECT_EQ(plat::GetProcAddress(module, "GetCurrentConsoleFontEx"), nullptr);
    }
    EXPECT_EQ(plat::LoadLibraryW(PLAT_W("no-such-module-anywhere.dll")), nullptr);
}

// What the interrupt handler of the child below leaves for the test to see.
void NoteInterrupt()
{
    static const char kText[] = "interrupt handler ran\n";
    DWORD done = 0;
    plat::WriteFile(plat::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &done, nullptr);
}

// How an interrupted program ends on Linux, by wait status: ended by SIGINT itself, or (as a
// shell reports that) with exit code 128 + SIGINT.
bool EndedByInterrupt(int status)
{
    return status == SIGINT || status == (128 + SIGINT) << 8;
}

// An interrupt runs the handler, puts the terminal back and ends the program as an interrupted
// program ends. It runs in a child process of its own, so the test program keeps its own
// handling of signals.
TEST(PlatConsoleDeathTest, InterruptRunsTheHandlerThenEndsTheProgram)
{
    HMODULE kernel = plat::LoadLibraryW(PLAT_W("kernel32.dll"));
    if (kernel) {
        plat::FreeLibrary(kernel);
        GTEST_SKIP() << "on Windows an interrupt comes from the console, to every process attached to it; "
                        "a test cannot raise one for its own process alone";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::SetInterruptHandler(&NoteInterrupt);
            plat::RestoreTerminal();  // harmless when nothing changed the terminal
            std::raise(SIGINT);
            std::fputs("still running after the interrupt\n", stderr);
            std::exit(0);
        },
        EndedByInterrupt, "interrupt handler ran");
}

// Feeds a byte string to a decoder and collects every code it gives.
std::vector<int> Decode(const std::string& bytes, bool flush = false)
{
    plat::KeyDecoder decoder;
    decoder.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (!decoder.Decode() && flush) {
        decoder.FlushIncomplete();
        decoder.Decode();
    }
    std::vector<int> codes;
    while (decoder.HasKey())
        codes.push_back(decoder.NextKey());
    return codes;
}

TEST(PlatKeyDecoder, TerminalSequencesBecomePcKeyCodes)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"plain text", "ab\r\n", {'a', 'b', 13, 10}},
        {"backspace", "\x7f", {8}},
        {"F1 xterm", "\x1bOP", {0, 0x3B}},
        {"F4 xterm", "\x1bOS", {0, 0x3E}},
        {"F1 rxvt", "\x1b[11~", {0, 0x3B}},
        {"F1 linux console", "\x1b[[A", {0, 0x3B}},
        {"F5", "\x1b[15~", {0, 0x3F}},
        {"F6", "\x1b[17~", {0, 0x40}},
        {"F10", "\x1b[21~", {0, 0x44}},
        {"Ctrl+F10", "\x1b[21;5~", {0, 0x67}},
        {"Shift+F1", "\x1b[1;2P", {0, 0x54}},
        {"Ctrl+F1", "\x1b[1;5P", {0, 0x5E}},
        {"Alt+F4", "\x1b[1;3S", {0, 0x6B}},
        {"F11", "\x1b[23~", {0xE0, 0x85}},
        {"F12", "\x1b[24~", {0xE0, 0x86}},
        {"up", "\x1b[A", {0xE0, 0x48}},
        {"down application mode", "\x1bOB", {0xE0, 0x50}},
        {"left", "\x1b[D", {0xE0, 0x4B}},
        {"right", "\x1b[C", {0xE0, 0x4D}},
        {"home", "\x1b[H", {0xE0, 0x47}},
        {"end", "\x1b[4~", {0xE0, 0x4F}},
        {"insert", "\x1b[2~", {0xE0, 0x52}},
        {"delete", "\x1b[3~", {0xE0, 0x53}},
        {"page up", "\x1b[5~", {0xE0, 0x49}},
        {"page down", "\x1b[6~", {0xE0, 0x51}},
        {"Ctrl+left", "\x1b[1;5D", {0xE0, 0x73}},
        {"Alt+up", "\x1b[1;3A", {0, 0x98}},
        {"unknown sequence dropped", "x\x1b[99~y", {'x', 'y'}},
        {"Alt+letter",
         "\x1b"
         "a",
         {27, 'a'}},
        {"keys in a row", "\x1b[A\x1bOPq", {0xE0, 0x48, 0, 0x3B, 'q'}},
        // The NUL key is a whole function key, so the key after it is not taken as its code.
        {"NUL key then a letter", std::string("\0a", 2), {0, 3, 'a'}},
        {"NUL inside a sequence ends it", std::string("\x1b[\0", 3), {27, '[', 0, 3}},
        // A 0 byte (Ctrl+Space, Ctrl+@) is Ctrl+2 of a PC console: 0 then 3, never a lone 0.
        {"Ctrl+Space", std::string("\0", 1), {0, 3}},
        {"Ctrl+Space between keys", std::string("a\0\0b", 4), {'a', 0, 3, 0, 3, 'b'}},
        {"Escape then Ctrl+Space", std::string("\x1b\0", 2), {27, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.bytes), c.codes);
    }
}

TEST(PlatKeyDecoder, ConsoleKeyEventsBecomePcKeyCodes)
{
    // What a console's input event reports: virtual-key code, character, shift, control, alt.
    struct Case {
        const char* what;
        unsigned virtualKey;
        unsigned character;
        bool shift, control, alt;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"a letter", 0x41, 'a', false, false, false, {'a'}},
        {"Enter", 0x0D, 13, false, false, false, {13}},
        {"Ctrl+J", 0x4A, 10, false, true, false, {10}},
        {"e acute as UTF-8", 0, 0xE9, false, false, false, {0xC3, 0xA9}},
        {"euro sign as UTF-8", 0, 0x20AC, false, false, false, {0xE2, 0x82, 0xAC}},
        {"beyond U+FFFF", 0, 0x1F600, false, false, false, {0xF0, 0x9F, 0x98, 0x80}},
        {"F1", 0x70, 0, false, false, false, {0, 0x3B}},
        {"F10", 0x79, 0, false, false, false, {0, 0x44}},
        {"Ctrl+F10", 0x79, 0, false, true, false, {0, 0x67}},
        {"Shift+F1", 0x70, 0, true, false, false, {0, 0x54}},
        {"Alt+F4", 0x73, 0, false, false, true, {0, 0x6B}},
        {"F12", 0x7B, 0, false, false, false, {0xE0, 0x86}},
        {"up", 0x26, 0, false, false, false, {0xE0, 0x48}},
        {"Ctrl+left", 0x25, 0, false, true, false, {0xE0, 0x73}},
        {"Alt+up", 0x26, 0, false, false, true, {0, 0x98}},
        {"delete", 0x2E, 0, false, false, false, {0xE0, 0x53}},
        {"Ctrl+2", 0x32, 0, false, true, false, {0, 3}},
        {"Shift alone", 0x10, 0, true, false, false, {}},
        {"Ctrl alone", 0x11, 0, false, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::KeyDecoder decoder;
        decoder.AddKeyEvent(c.virtualKey, c.character, c.shift, c.control, c.alt);
        std::vector<int> codes;
        while (decoder.HasKey())
            codes.push_back(decoder.NextKey());
        EXPECT_EQ(codes, c.codes);
    }
}

TEST(PlatKeyDecoder, UnfinishedSequencesWaitThenResolve)
{
    plat::KeyDecoder decoder;
    const unsigned char part1[] = {0x1B, '[', '2'};
    const unsigned char part2[] = {'1', ';', '5', '~', 'z'};
    decoder.Feed(part1, sizeof part1);
    EXPECT_FALSE(decoder.Decode());
    EXPECT_FALSE(decoder.HasKey());
    decoder.Feed(part2, sizeof part2);
    EXPECT_TRUE(decoder.Decode());
    EXPECT_EQ(decoder.NextKey(), 0);
    EXPECT_EQ(decoder.NextKey(), 0x67);
    EXPECT_EQ(decoder.NextKey(), 'z');
    EXPECT_EQ(decoder.NextKey(), -1);

    // The Escape key alone is Escape once no more bytes come; a cut sequence is dropped.
    EXPECT_EQ(Decode("\x1b", true), std::vector<int>({27}));
    EXPECT_EQ(Decode("\x1b[1;", true), std::vector<int>());
    // A run-away sequence does not hold the keyboard forever.
    EXPECT_EQ(Decode("\x1b[" + std::string(40, '1') + "~k"), std::vector<int>({'k'}));
}

}  // namespace
