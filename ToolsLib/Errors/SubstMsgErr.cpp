// The process-wide message substitution list.
#include "Errors/SubstMsgErr.h"

#include "containers/CRukDList.h"
#include "platform/plat.h"
#include "threads/CRukWin32Lock.h"

#include <atomic>
#include <cstdlib>

namespace {

// The source file named when the list lock is released.
const char* const kThisFile = "ToolsLib/Errors/SubstMsgErr.cpp";

// The list's own lock, created on first use and never freed.
std::atomic<CRukWin32Lock*> s_pSubstLock{nullptr};
// The entries; created by the first addition and disposed of at exit. Guarded by the lock.
CRukDList<SubstMsgErr>* s_pSubstList = nullptr;

CRukWin32Lock* SubstLock()
{
    CRukWin32Lock* lock = s_pSubstLock.load(std::memory_order_acquire);
    return lock != nullptr ? lock : CRukWin32Lock::GetOrCreate(s_pSubstLock);
}

// Disposes of every entry (and the error it holds) when the process ends.
void DisposeSubstitutionsAtExit()
{
    CRukWin32LockHold hold(SubstLock(), kThisFile, __LINE__);
    delete s_pSubstList;
    s_pSubstList = nullptr;
}

}  // namespace

void RukAddMsgSubstitution(int code, const XTOOError& error)
{
    SubstMsgErr* entry = new SubstMsgErr(error, code, plat::GetCurrentThreadId());
    CRukWin32LockHold hold(SubstLock(), kThisFile, __LINE__);
    if (s_pSubstList == nullptr) {
        s_pSubstList = new CRukDListAD<SubstMsgErr>();
        std::atexit(DisposeSubstitutionsAtExit);
    }
    s_pSubstList->AddAtEnd(entry);
}

int RukRemoveMsgSubstitution(int code)
{
    DWORD thread = plat::GetCurrentThreadId();
    int removed = 0;
    CRukWin32LockHold hold(SubstLock(), kThisFile, __LINE__);
    if (s_pSubstList == nullptr)
        return 0;
    SubstMsgErr* entry = s_pSubstList->First();
    while (entry != nullptr) {
        SubstMsgErr* next = s_pSubstList->Next(entry);
        if (entry->m_Code == code && entry->m_ThreadId == thread) {
            CRukDList<SubstMsgErr>::Unlink(entry);
            delete entry;
            ++removed;
        }
        entry = next;
    }
    return removed;
}

bool RukApplyMsgSubstitution(int code, XTOOErrMsgImp* body)
{
    DWORD thread = plat::GetCurrentThreadId();
    CRukWin32LockHold hold(SubstLock(), kThisFile, __LINE__);
    if (s_pSubstList == nullptr)
        return false;
    for (SubstMsgErr* entry = s_pSubstList->First(); entry != nullptr; entry = s_pSubstList->Next(entry)) {
        if (entry->m_Code == code && entry->m_ThreadId == thread) {
            body->SetMessage(entry->m_Error.GetText());
            return true;
        }
    }
    return false;
}
