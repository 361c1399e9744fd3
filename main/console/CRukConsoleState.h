// CRukConsoleState: switches the console to UTF-8 and to the fixed font "Consolas" 8x16 for the
// run and puts the user's code pages and font back at the end, also when the user interrupts the
// program (Ctrl+C, Ctrl+Break, closing the console; SIGINT, SIGTERM, SIGHUP on Linux).
// The entry point owns the one object; SetUp and Restore run on its thread only.
#pragma once

#include "text/CRukString.h"

#include "plat_types.h"

#include <atomic>

class CRukConsoleState {
public:
    // The face name and size of the run's font.
    static const int kFontWidth = 8;
    static const int kFontHeight = 16;
    // The size field of a console font record.
    static const ULONG kFontInfoSize = 84;

    // Inactive: Restore does nothing until SetUp has run.
    CRukConsoleState();
    // Restores the console if SetUp ran and Restore did not.
    ~CRukConsoleState();
    CRukConsoleState(const CRukConsoleState&) = delete;
    CRukConsoleState& operator=(const CRukConsoleState&) = delete;

    // Saves the code pages and switches both to UTF-8 (65001) where there is a console to ask;
    // saves the current console font and sets "Consolas" 8x16, printing "Error set font\n" when
    // that fails. When the font cannot be read (no console, output redirected, function missing)
    // or the console reports none (no face or no size), the font is left alone silently.
    // Also arms the interrupt handler, which restores the same state if the user interrupts.
    void SetUp();
    // Puts back what SetUp changed and nothing else: the saved font ("\nError restore font\n"
    // on failure), then the saved output and input code pages; releases the saved name.
    // Does nothing but release the name when the object is not active.
    void Restore();

    // Whether a console font record names a font that can be set back: a face and a size.
    static bool HasFont(const CONSOLE_FONT_INFOEX& font);

    // The console font functions, bound at run time: call the system's function with the output
    // handle, FALSE (the normal window's font) and info; the function's result, or 0 when the
    // system does not provide it.
    static BOOL GetCurrentFont(HANDLE output, CONSOLE_FONT_INFOEX* info);
    static BOOL SetCurrentFont(HANDLE output, CONSOLE_FONT_INFOEX* info);

    // The interrupt handler: restores the code pages and font saved by the armed object, then the
    // terminal. Runs at most once per arming; async-signal-safe where the font is not touched.
    static void OnInterrupt();

    // Observers for the owner and tests.
    bool IsActive() const { return m_Active; }
    UINT GetSavedInputCodePage() const { return m_SavedInputCodePage; }
    UINT GetSavedOutputCodePage() const { return m_SavedOutputCodePage; }
    // The saved face name as UTF-16 units (two bytes each, no terminating zero); empty when no
    // font was read or its name was empty.
    const CRukString& GetSavedFontName() const { return m_SavedFontName; }

private:
    // Set by SetUp, cleared by Restore; Restore changes nothing on the console while it is false.
    bool m_Active;
    // GetConsoleCP() taken by SetUp.
    UINT m_SavedInputCodePage;
    // GetConsoleOutputCP() taken by SetUp.
    UINT m_SavedOutputCodePage;
    // Whether SetUp switched the input code page, the output code page, the font: Restore
    // undoes exactly those.
    bool m_InputCodePageSet;
    bool m_OutputCodePageSet;
    bool m_FontSet;
    // The face name of the font found by SetUp, as UTF-16 units; empty when none.
    CRukString m_SavedFontName;
    // The console font found by SetUp; its size field is kFontInfoSize.
    CONSOLE_FONT_INFOEX m_SavedFont;
};
