// XTOOWsaErr: an error for the calling thread's last Winsock code, with its composed text.
// Made and thrown on the thread that failed; shared like every XTOOError.
#pragma once

#include "Errors/XTOOError.h"

#include <cstdint>

// The body of a Winsock error: the code and its text.
class XTOOWsaErrImp : public XTOOErrMsgImp {
public:
    // Composes the Winsock text for code: a substitution of the calling thread for the code,
    // else "Connection is closed by remote host" for 9999, else the constant name and the
    // system text joined by " - ", either one alone, "Winsock error <code>", or "" for code 0.
    explicit XTOOWsaErrImp(int32_t code);

    // The Winsock code. Fixed at construction.
    int32_t m_Code;
};

// An error for WSAGetLastError() of the calling thread.
class XTOOWsaErr : public XTOOError {
public:
    // Reads the calling thread's last Winsock code first, then composes the text.
    XTOOWsaErr();

    // The Winsock code; 0 when the handle has no body.
    int32_t GetCode() const;
};

// The library's own Winsock-style code for a connection that the peer has closed.
const int32_t kRukWsaConnectionClosed = 9999;
