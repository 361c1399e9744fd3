// XTOOErrno: an error for the C runtime's errno of the calling thread, with the runtime's text.
// Made and thrown on the thread that failed; shared like every XTOOError.
#pragma once

#include "Errors/XTOOError.h"

#include <cstdint>

// The body of an errno error: the value and its text.
class XTOOErrnoImp : public XTOOErrMsgImp {
public:
    // The runtime's strerror text of value, "errno = <value>" when the runtime has none, and no
    // text for 0.
    explicit XTOOErrnoImp(int32_t value);

    // The errno value. Fixed at construction.
    int32_t m_Errno;
};

// An error for the current errno.
class XTOOErrno : public XTOOError {
public:
    // Reads errno first, then composes the text.
    XTOOErrno();

    // The errno value; 0 when the handle has no body.
    int32_t GetErrno() const;
};
