// Message substitutions: a process-wide list that replaces the Winsock text of errors created on
// a given thread with a given code by the text of another error. The list starts empty; the
// library itself adds nothing, an application may. Any thread; the list has its own lock.
#pragma once

#include "Errors/XTOOError.h"
#include "threads/CRukDLink.h"

#include "plat_types.h"

class XTOOErrMsgImp;

// One substitution: errors with m_Code created on thread m_ThreadId take m_Error's text.
struct SubstMsgErr : public CRukDLink {
    SubstMsgErr(const XTOOError& error, int code, DWORD threadId) : m_Error(error), m_Code(code), m_ThreadId(threadId)
    {
    }

    // The error whose text stands in; released when the entry is deleted. Read under the list lock.
    XTOOError m_Error;
    // The Winsock code the entry applies to. Fixed at construction.
    int m_Code;
    // The thread the entry applies to. Fixed at construction.
    DWORD m_ThreadId;
};

// Adds an entry for the calling thread: from now on its Winsock errors with code take error's text.
void RukAddMsgSubstitution(int code, const XTOOError& error);
// Removes the calling thread's entries for code; returns how many were removed.
int RukRemoveMsgSubstitution(int code);
// If the calling thread has an entry for code, stores a copy of its text as body's message and
// returns true; otherwise leaves body alone and returns false. The look-up holds the list lock.
bool RukApplyMsgSubstitution(int code, XTOOErrMsgImp* body);
