// Socket errors: XTOOSockErr (a Winsock error with a where-text and a socket description,
// optionally owning the socket it ends), XTOOSockDnsErr (raised by name resolution) and
// XTOOSockClose (ends a socket without a text), with the raise operations that throw them.
// An error that owns a socket destroys it exactly once, when its last copy is gone.
// Made and thrown on the thread that failed; shared like every XTOOError.
#pragma once

#include "Errors/CRukEnum.h"
#include "Errors/XTOOWsaErr.h"

// Destroys a socket that an error owned, through its virtual destructor. Any thread that may
// destroy the socket (in practice its socket thread).
void RukDeleteSocket(CRukEnum* socket);

// The body of a socket error: the Winsock text with its prefix, and the socket it owns.
class XTOOSockErrImp : public XTOOWsaErrImp {
public:
    // Composes the Winsock text for code, then puts "<name>:<where> " (or "<where> " without a
    // name) in front of it; a null where counts as "". Takes over socket (null allowed) only when
    // construction succeeds.
    XTOOSockErrImp(const char* where, CRukEnum* socket, const char* name, int32_t code);
    // Destroys the owned socket, if any, then the message.
    ~XTOOSockErrImp() override;

    // The socket this error owns, or null. Set by the constructor only.
    CRukEnum* m_pSocket;
};

// The body of XTOOSockClose: the socket it owns; its text is always empty.
class XTOOSockCloseImp : public XTOOBaseErrorImp {
public:
    explicit XTOOSockCloseImp(CRukEnum* socket) : m_pSocket(socket) {}
    // Destroys the owned socket, if any.
    ~XTOOSockCloseImp() override;
    // Always "".
    const char* GetText() const override;

    // The socket this error owns, or null. Set by the constructor only.
    CRukEnum* m_pSocket;
};

// A Winsock error of a socket operation.
class XTOOSockErr : public XTOOError {
public:
    // where: what failed (for example "send ()"), null allowed. socket: the socket this error
    // takes over and destroys with its last copy, null for none; it is taken over at the call,
    // so it is destroyed even if the error cannot be built. name: the socket's description for
    // the text, null for none. code: the Winsock code, -1 for the calling thread's
    // WSAGetLastError(), which is read before anything else happens.
    XTOOSockErr(const char* where, CRukEnum* socket, const char* name, int32_t code = -1);

    // The Winsock code; 0 when the handle has no body.
    int32_t GetCode() const;
    // The owned socket, or null; it stays owned by the error.
    CRukEnum* GetSocket() const;
};

// A name-resolution failure, composed like XTOOSockErr(where, no socket, name, -1).
class XTOOSockDnsErr : public XTOOSockErr {
public:
    XTOOSockDnsErr(const char* where, const char* name);
};

// Ends a socket from inside one of its callbacks: the error owns the socket and has no text.
class XTOOSockClose : public XTOOError {
public:
    // Takes over socket (null allowed) at the call.
    explicit XTOOSockClose(CRukEnum* socket);

    // The owned socket, or null; it stays owned by the error.
    CRukEnum* GetSocket() const;
};

// Throws XTOOSockErr(where, no socket, no name, the calling thread's WSAGetLastError()).
[[noreturn]] void RaiseSockErr(const char* where);
// Throws XTOOSockClose(socket): the socket is destroyed when the error is done with.
[[noreturn]] void RaiseSockClose(CRukEnum* socket);
