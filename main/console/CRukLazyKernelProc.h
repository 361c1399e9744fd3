// CRukLazyKernelProc: a function of "Kernel32.dll" looked up by name on first use, for console
// functions that not every system provides. One instance per function, kept as a function-local
// static: its fields hold their start values from program start, and its destructor (registered
// for process exit on first use) gives the module back.
// Thread rule: the entry point's thread; the loading is not locked.
#pragma once

#include "plat_types.h"

#include <cstdint>

class CRukLazyKernelProc {
public:
    // State values.
    enum : uint32_t { eNotLoaded = 12345, eLoaded = 54321 };

    // Nothing loaded yet; name is the function's exported name (a literal that outlives the object).
    constexpr explicit CRukLazyKernelProc(const char* name)
        : m_State(eNotLoaded), m_hModule(nullptr), m_pProc(nullptr), m_pName(name)
    {
    }
    // At process exit: forgets the function and frees the module if it was loaded.
    ~CRukLazyKernelProc();
    CRukLazyKernelProc(const CRukLazyKernelProc&) = delete;
    CRukLazyKernelProc& operator=(const CRukLazyKernelProc&) = delete;

    // The function's address, loading the module and looking it up on the first call; null when
    // the module or the function is not available (or after the clean-up at exit).
    FARPROC Get();

    // eNotLoaded until the first Get, then eLoaded (whether or not anything was found).
    uint32_t m_State;
    // The module handle of "Kernel32.dll", or null.
    HMODULE m_hModule;
    // The looked-up function, or null.
    FARPROC m_pProc;
    // The function's exported name.
    const char* m_pName;
};
