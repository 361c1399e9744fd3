// XTOOError: the handle of every library error, and the two bodies all error kinds build on.
// An error is a small handle holding one pointer to a reference-counted body; copying the handle
// shares the body, so an error thrown by value keeps its text however often it is copied. The
// text is composed once, when the body is made, and never changed afterwards.
// Thread rules: bodies may be shared by handles on any threads (atomic counts). Copying and
// assigning handles exchange the body pointer under one process-wide mutex, so handles may be
// copied from several threads; one handle object is used by one thread at a time.
#pragma once

#include "text/CRukReference.h"

#include <cstdint>

// The body of an error: a reference count and the virtual text. Handles know it as
// XTOOError::XTOOBaseErrorImp.
class XTOOBaseErrorImp : public CRukReference {
public:
    // The message, UTF-8 and NUL-terminated; "" when there is none. Valid while the body lives.
    virtual const char* GetText() const = 0;
};

// The body of every error kind that carries a message: a heap copy of the text, or none.
class XTOOErrMsgImp : public XTOOBaseErrorImp {
public:
    // No message yet; the derived constructor composes it.
    XTOOErrMsgImp() : m_pMessage(nullptr) {}
    // Frees the message copy.
    ~XTOOErrMsgImp() override;

    // The message, or "" when there is none.
    const char* GetText() const override;

    // Replaces the message by a copy of text (none for null). Only while the body is being built.
    void SetMessage(const char* text);
    // Puts prefix in front of the message (a missing message counts as ""). Only while the body
    // is being built.
    void Prepend(const char* prefix);

protected:
    // Heap copy of the NUL-terminated message, or null. Written only by the constructors.
    char* m_pMessage;
};

// The non-polymorphic root of the error handles: the body pointer, null allowed.
class XTOOBaseError {
protected:
    explicit XTOOBaseError(XTOOBaseErrorImp* body) : m_pBody(body) {}

    // The shared body (one reference held by this handle), or null. Exchanged only under the
    // process-wide handle mutex; read by the thread that uses this handle.
    XTOOBaseErrorImp* m_pBody;
};

// The handle every error kind derives from. An XTOOError made directly has no body and no text.
class XTOOError : public XTOOBaseError {
public:
    // The body type of all errors.
    typedef ::XTOOBaseErrorImp XTOOBaseErrorImp;

    // An error without a body: empty text.
    XTOOError() : XTOOBaseError(nullptr) {}
    // Shares other's body.
    XTOOError(const XTOOError& other);
    // Shares other's body and gives up the one held before.
    XTOOError& operator=(const XTOOError& other);
    // Gives up the body; the last handle destroys it (and whatever it owns).
    virtual ~XTOOError();

    // The body's text, or "" when the handle has no body. Valid while the handle keeps its body.
    const char* GetText() const;
    // The body, or null (for the error kinds and tests).
    XTOOBaseErrorImp* GetImp() const { return m_pBody; }

protected:
    // Takes over a new body (its one reference); null allowed.
    explicit XTOOError(XTOOBaseErrorImp* body) : XTOOBaseError(body) {}
    // Puts body (whose reference the handle takes over) in place of the current one, which is
    // released, both under the process-wide handle mutex.
    void ReplaceBody(XTOOBaseErrorImp* body);
};

// A heap copy of text (null for null), freed with delete[]; the error bodies store these.
char* RukErrorStrDup(const char* text);
