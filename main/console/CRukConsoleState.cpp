// The console state of the run: code pages and font, set up, restored, and restored on interrupt.
#include "console/CRukConsoleState.h"

#include "console/CRukLazyKernelProc.h"
#include "console/StdOutPrintf.h"

#include "platform/plat.h"

#include <cstring>

namespace {

// The console font functions' shape: output handle, maximised-window flag, font record.
typedef BOOL(PLAT_STDCALL* ConsoleFontFunction)(HANDLE output, BOOL maximumWindow, CONSOLE_FONT_INFOEX* info);

BOOL CallFontFunction(CRukLazyKernelProc& proc, HANDLE output, CONSOLE_FONT_INFOEX* info)
{
    FARPROC address = proc.Get();
    if (address == nullptr)
        return 0;
    // Through the generic function pointer type, which converts to any other without a warning.
    ConsoleFontFunction function = reinterpret_cast<ConsoleFontFunction>(reinterpret_cast<void (*)()>(address));
    return function(output, FALSE, info);
}

// What the interrupt handler restores: a copy of the armed object's saved state, kept in static
// storage so that the handler never reaches an object the entry point may be destroying.
struct InterruptRestore {
    // The code pages to set back; 0 for one that was not switched.
    UINT m_InputCodePage;
    UINT m_OutputCodePage;
    // Whether m_Font is to be set back (a font with a face name was saved); set after m_Font
    // is written.
    std::atomic<bool> m_RestoreFont;
    CONSOLE_FONT_INFOEX m_Font;
};
InterruptRestore s_InterruptRestore;
// 1 while an object is set up and not restored; the handler and Restore take it back to 0, so
// at most one of them acts. Written by the entry point's thread, taken by the handler.
std::atomic<int> s_InterruptArmed{0};
// Whether the handler has been handed to the platform.
std::atomic<bool> s_HandlerInstalled{false};

}  // namespace

CRukConsoleState::CRukConsoleState()
    : m_Active(false),
      m_SavedInputCodePage(0),
      m_SavedOutputCodePage(0),
      m_InputCodePageSet(false),
      m_OutputCodePageSet(false),
      m_FontSet(false)
{
    memset(&m_SavedFont, 0, sizeof m_SavedFont);
    m_SavedFont.cbSize = kFontInfoSize;
}

CRukConsoleState::~CRukConsoleState()
{
    if (m_Active)
        Restore();
}

BOOL CRukConsoleState::GetCurrentFont(HANDLE output, CONSOLE_FONT_INFOEX* info)
{
    static CRukLazyKernelProc s_Get("GetCurrentConsoleFontEx");
    return CallFontFunction(s_Get, output, info);
}

BOOL CRukConsoleState::SetCurrentFont(HANDLE output, CONSOLE_FONT_INFOEX* info)
{
    static CRukLazyKernelProc s_Set("SetCurrentConsoleFontEx");
    return CallFontFunction(s_Set, output, info);
}

void CRukConsoleState::SetUp()
{
    m_Active = true;
    // A code page of 0 means that there is no console to ask (or the call failed): then nothing
    // is switched and nothing is put back. Only a switch that succeeded is undone at the end.
    m_SavedInputCodePage = plat::GetConsoleCP();
    m_SavedOutputCodePage = plat::GetConsoleOutputCP();
    m_OutputCodePageSet = m_SavedOutputCodePage != 0 && plat::SetConsoleOutputCP(CP_UTF8);
    m_InputCodePageSet = m_SavedInputCodePage != 0 && plat::SetConsoleCP(CP_UTF8);
    m_FontSet = false;

    s_InterruptRestore.m_InputCodePage = m_InputCodePageSet ? m_SavedInputCodePage : 0;
    s_InterruptRestore.m_OutputCodePage = m_OutputCodePageSet ? m_SavedOutputCodePage : 0;
    s_InterruptRestore.m_RestoreFont.store(false, std::memory_order_release);
    s_InterruptArmed.store(1, std::memory_order_release);
    if (!s_HandlerInstalled.exchange(true))
        plat::SetInterruptHandler(&CRukConsoleState::OnInterrupt);

    HANDLE output = plat::GetStdHandle(STD_OUTPUT_HANDLE);
    memset(&m_SavedFont, 0, sizeof m_SavedFont);
    m_SavedFont.cbSize = kFontInfoSize;
    if (!GetCurrentFont(output, &m_SavedFont))
        return;

    const size_t faceUnits = sizeof m_SavedFont.FaceName / sizeof m_SavedFont.FaceName[0];
    int32_t nameUnits = 0;
    while ((size_t)nameUnits < faceUnits && m_SavedFont.FaceName[nameUnits] != 0)
        ++nameUnits;
    m_SavedFontName = CRukString::FromWide(m_SavedFont.FaceName, nameUnits, false);
    // A console that reports no face or a font of no size has no font that could be put back
    // (a terminal's console under an emulator reports exactly that, and a font set on it takes
    // its console host down): such a console keeps whatever it shows.
    if (!HasFont(m_SavedFont))
        return;

    CONSOLE_FONT_INFOEX font = m_SavedFont;
    font.nFont = 0;
    font.dwFontSize.X = kFontWidth;
    font.dwFontSize.Y = kFontHeight;
    font.FontFamily = 0;
    font.FontWeight = 0;
    static const WCHAR kFaceName[] = PLAT_W("Consolas");
    memset(font.FaceName, 0, sizeof font.FaceName);
    for (size_t i = 0; i < faceUnits && kFaceName[i] != 0; ++i)
        font.FaceName[i] = kFaceName[i];

    // The handler puts the user's font back only once it has been changed; it reads the record
    // only after seeing the flag.
    s_InterruptRestore.m_Font = m_SavedFont;
    m_FontSet = SetCurrentFont(output, &font) != 0;
    if (m_FontSet)
        s_InterruptRestore.m_RestoreFont.store(true, std::memory_order_release);
    else
        StdOutPrintf("Error set font\n");
}

bool CRukConsoleState::HasFont(const CONSOLE_FONT_INFOEX& font)
{
    return font.FaceName[0] != 0 && font.dwFontSize.X > 0 && font.dwFontSize.Y > 0;
}

void CRukConsoleState::Restore()
{
    if (m_Active) {
        m_Active = false;
        // From here on an interrupt finds nothing to do: this thread puts everything back.
        s_InterruptArmed.store(0, std::memory_order_release);
        if (m_FontSet) {
            HANDLE output = plat::GetStdHandle(STD_OUTPUT_HANDLE);
            if (!SetCurrentFont(output, &m_SavedFont))
                StdOutPrintf("\nError restore font\n");
            m_FontSet = false;
        }
        if (m_OutputCodePageSet)
            plat::SetConsoleOutputCP(m_SavedOutputCodePage);
        if (m_InputCodePageSet)
            plat::SetConsoleCP(m_SavedInputCodePage);
        m_OutputCodePageSet = false;
        m_InputCodePageSet = false;
    }
    m_SavedFontName = CRukString();
}

void CRukConsoleState::OnInterrupt()
{
    if (s_InterruptArmed.exchange(0, std::memory_order_acq_rel) == 1) {
        // Only the font path allocates or loads anything, and it is taken only where the system
        // has console fonts (there the handler runs on a thread of its own, not in a signal).
        if (s_InterruptRestore.m_RestoreFont.load(std::memory_order_acquire))
            SetCurrentFont(plat::GetStdHandle(STD_OUTPUT_HANDLE), &s_InterruptRestore.m_Font);
        if (s_InterruptRestore.m_OutputCodePage != 0)
            plat::SetConsoleOutputCP(s_InterruptRestore.m_OutputCodePage);
        if (s_InterruptRestore.m_InputCodePage != 0)
            plat::SetConsoleCP(s_InterruptRestore.m_InputCodePage);
    }
    plat::RestoreTerminal();
}
