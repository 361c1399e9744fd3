// Lazily bound kernel functions.
#include "console/CRukLazyKernelProc.h"

#include "platform/plat.h"

CRukLazyKernelProc::~CRukLazyKernelProc()
{
    if (m_State != eLoaded)
        return;
    m_State = eNotLoaded;
    m_pProc = nullptr;
    if (m_hModule != nullptr) {
        plat::FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

FARPROC CRukLazyKernelProc::Get()
{
    if (m_State == eNotLoaded) {
        HMODULE module = plat::LoadLibraryW(PLAT_W("Kernel32.dll"));
        FARPROC proc = nullptr;
        if (module != nullptr)
            proc = plat::GetProcAddress(module, m_pName);
        m_hModule = module;
        m_pProc = proc;
        m_State = eLoaded;
    } else if (m_State != eLoaded) {
        return nullptr;
    }
    return m_pProc;
}
