// StdOutPrintf into a redirected standard output, the console state, the interrupt handler and
// the lazily bound kernel functions.
#include "ConsoleTestChild.h"

#include "console/CRukConsoleState.h"
#include "console/CRukLazyKernelProc.h"
#include "console/StdOutPrintf.h"

#include "platform/plat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console_test::RunChild;

TEST(StdOutPrintf, WritesEachMessageToRedirectedOutput)
{
    bool failed = false;
    const std::string out = RunChild("printf", &failed);
    ASSERT_FALSE(failed) << "the child could not be started";
    const std::string expected =
        "plain line\n"
        "x=42 127.0.0.1 1,234,567|\n"
        "\xC3\xA9t\xC3\xA9\n"
        "from a string 7\n"
        "11 26 0 6 16\n";
    EXPECT_EQ(out, expected);
}

TEST(ConsoleState, RedirectedOutputSwitchesCodePagesButLeavesTheFont)
{
    bool failed = false;
    const std::string out = RunChild("console", &failed);
    ASSERT_FALSE(failed) << "the child could not be started";
    // Exactly one line: no font message of any kind.
    ASSERT_EQ(out.find('\n'), out.size() - 1) << out;
    unsigned beforeOut = 0, beforeIn = 0, duringOut = 0, duringIn = 0, afterOut = 0, afterIn = 0;
    unsigned savedOut = 0, savedIn = 0;
    int name = -1;
    ASSERT_EQ(sscanf(out.c_str(), "before=%u,%u during=%u,%u after=%u,%u saved=%u,%u name=%d", &beforeOut, &beforeIn,
                     &duringOut, &duringIn, &afterOut, &afterIn, &savedOut, &savedIn, &name),
              9)
        << out;
    // Without any console (code page 0 before and during) there is nothing to switch.
    if (beforeOut != 0 || duringOut != 0) {
        EXPECT_EQ(duringOut, 65001u);
        EXPECT_EQ(duringIn, 65001u);
    }
    EXPECT_EQ(afterOut, beforeOut);
    EXPECT_EQ(afterIn, beforeIn);
    EXPECT_EQ(savedOut, beforeOut);
    EXPECT_EQ(savedIn, beforeIn);
    EXPECT_EQ(name, 0);
}

// Code pages the test can tell from UTF-8; where the system keeps no console code page (no console
// attached) the test is skipped.
bool SetDistinctCodePages()
{
    return plat::SetConsoleOutputCP(437) && plat::SetConsoleCP(850) && plat::GetConsoleOutputCP() == 437 &&
           plat::GetConsoleCP() == 850;
}

TEST(ConsoleState, SetUpAndRestoreCodePages)
{
    const UINT originalOut = plat::GetConsoleOutputCP();
    const UINT originalIn = plat::GetConsoleCP();
    if (!SetDistinctCodePages())
        GTEST_SKIP() << "no console code pages here";
    {
        CRukConsoleState state;
        EXPECT_FALSE(state.IsActive());
        // Restore before SetUp changes nothing.
        state.Restore();
        EXPECT_EQ(plat::GetConsoleOutputCP(), 437u);
        state.SetUp();
        EXPECT_TRUE(state.IsActive());
        EXPECT_EQ(state.GetSavedOutputCodePage(), 437u);
        EXPECT_EQ(state.GetSavedInputCodePage(), 850u);
        EXPECT_EQ(plat::GetConsoleOutputCP(), 65001u);
        EXPECT_EQ(plat::GetConsoleCP(), 65001u);
        state.Restore();
        EXPECT_FALSE(state.IsActive());
        EXPECT_EQ(plat::GetConsoleOutputCP(), 437u);
        EXPECT_EQ(plat::GetConsoleCP(), 850u);
        // A second Restore does not undo a later change by someone else.
        plat::SetConsoleOutputCP(1252);
        state.Restore();
        EXPECT_EQ(plat::GetConsoleOutputCP(), 1252u);
    }
    {
        // The destructor restores an object that was set up and not restored.
        SetDistinctCodePages();
        {
            CRukConsoleState state;
            state.SetUp();
        }
        EXPECT_EQ(plat::GetConsoleOutputCP(), 437u);
        EXPECT_EQ(plat::GetConsoleCP(), 850u);
    }
    plat::SetConsoleOutputCP(originalOut);
    plat::SetConsoleCP(originalIn);
}

TEST(ConsoleState, InterruptHandlerRestoresTheSavedCodePagesOnce)
{
    const UINT originalOut = plat::GetConsoleOutputCP();
    const UINT originalIn = plat::GetConsoleCP();
    if (!SetDistinctCodePages())
        GTEST_SKIP() << "no console code pages here";
    CRukConsoleState state;
    state.SetUp();
    EXPECT_EQ(plat::GetConsoleOutputCP(), 65001u);
    CRukConsoleState::OnInterrupt();
    EXPECT_EQ(plat::GetConsoleOutputCP(), 437u);
    EXPECT_EQ(plat::GetConsoleCP(), 850u);
    // Disarmed: a second interrupt, or one after Restore, changes nothing.
    plat::SetConsoleOutputCP(1252);
    CRukConsoleState::OnInterrupt();
    EXPECT_EQ(plat::GetConsoleOutputCP(), 1252u);
    state.Restore();
    plat::SetConsoleOutputCP(1252);
    CRukConsoleState::OnInterrupt();
    EXPECT_EQ(plat::GetConsoleOutputCP(), 1252u);
    plat::SetConsoleOutputCP(originalOut);
    plat::SetConsoleCP(originalIn);
}

TEST(LazyKernelProc, MissingFunctionIsLoadedOnceAndGivesNull)
{
    CRukLazyKernelProc proc("NoSuchFunctionAnywhere");
    EXPECT_EQ(proc.m_State, (uint32_t)CRukLazyKernelProc::eNotLoaded);
    EXPECT_EQ(proc.Get(), nullptr);
    EXPECT_EQ(proc.m_State, (uint32_t)CRukLazyKernelProc::eLoaded);
    EXPECT_EQ(proc.Get(), nullptr);
    // Any other state refuses to load.
    CRukLazyKernelProc broken("GetCurrentConsoleFontEx");
    broken.m_State = 1;
    EXPECT_EQ(broken.Get(), nullptr);
    EXPECT_EQ(broken.m_hModule, nullptr);
    broken.m_State = CRukLazyKernelProc::eNotLoaded;
}

TEST(LazyKernelProc, FontFunctionsOnAHandleWithoutConsoleFont)
{
    // Standard output of a test run is no console window: reading its font gives 0 (so does a
    // system without the function), and the record is left for the caller to judge.
    CONSOLE_FONT_INFOEX info = {};
    info.cbSize = CRukConsoleState::kFontInfoSize;
    HANDLE none = nullptr;
    EXPECT_EQ(CRukConsoleState::GetCurrentFont(none, &info), 0);
    EXPECT_EQ(CRukConsoleState::SetCurrentFont(none, &info), 0);
}

TEST(ConsoleState, OnlyAFontWithAFaceAndASizeIsOneToSetOrPutBack)
{
    // A terminal's console under an emulator reports an empty face and a 0x0 size; setting a font
    // on it takes its console host down, so such a console keeps what it shows.
    struct FontCase {
        const char* m_What;
        bool m_Face;
        SHORT m_Width;
        SHORT m_Height;
        bool m_HasFont;
    };
    const FontCase cases[] = {
        {"a face and a size", true, 8, 16, true}, {"no face, no size", false, 0, 0, false},
        {"a face, no size", true, 0, 0, false},   {"a face, no width", true, 0, 16, false},
        {"a face, no height", true, 8, 0, false}, {"a size, no face", false, 8, 16, false},
    };
    for (const FontCase& c : cases) {
        CONSOLE_FONT_INFOEX font = {};
        font.cbSize = CRukConsoleState::kFontInfoSize;
        if (c.m_Face) {
            font.FaceName[0] = 'T';
            font.FaceName[1] = 'o';
        }
        font.dwFontSize.X = c.m_Width;
        font.dwFontSize.Y = c.m_Height;
        EXPECT_EQ(CRukConsoleState::HasFont(font), c.m_HasFont) << c.m_What;
    }
}

}  // namespace
