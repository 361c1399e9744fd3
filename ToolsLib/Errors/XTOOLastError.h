// XTOOLastError: an error for the calling thread's last system error code (GetLastError), with
// the text "Error code=<code> (<system text>)". The file class keeps its latest outcome in the
// same kind of body. Made on the thread that failed; shared like every XTOOError.
#pragma once

#include "Errors/XTOOError.h"

#include "plat_types.h"

// The body of a system error: the code and its text.
class XTOOGetLastErrorImp : public XTOOErrMsgImp {
public:
    // No text for code 0; otherwise "Error code=%d (%s)" with the code as a signed 32-bit number
    // and the system text, or "Unknown error" when the system has none.
    explicit XTOOGetLastErrorImp(DWORD code);

    // The system error code. Fixed at construction.
    DWORD m_Code;
};

// An error for GetLastError() of the calling thread.
class XTOOLastError : public XTOOError {
public:
    // Reads the calling thread's last error first, then composes the text.
    XTOOLastError();

    // The system error code; 0 when the handle has no body.
    DWORD GetCode() const;

protected:
    // Takes over a body built by a derived class (null allowed).
    explicit XTOOLastError(XTOOGetLastErrorImp* body) : XTOOError(body) {}
};
