// The error handle and the message body: sharing under the handle mutex, message copies.
#include "Errors/XTOOError.h"

#include "threads/CRukCountedMutex.h"

#include <cstring>

namespace {

// Names the process-wide counted mutex under which error handles exchange their bodies.
struct XTOOErrorHandleMutexTag {};

CRukCountedMutex* HandleMutex()
{
    return CRukGlobalCountedMutex<XTOOErrorHandleMutexTag>();
}

}  // namespace

char* RukErrorStrDup(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

XTOOErrMsgImp::~XTOOErrMsgImp()
{
    delete[] m_pMessage;
}

const char* XTOOErrMsgImp::GetText() const
{
    return m_pMessage != nullptr ? m_pMessage : "";
}

void XTOOErrMsgImp::SetMessage(const char* text)
{
    char* copy = RukErrorStrDup(text);
    delete[] m_pMessage;
    m_pMessage = copy;
}

void XTOOErrMsgImp::Prepend(const char* prefix)
{
    const char* old = m_pMessage != nullptr ? m_pMessage : "";
    size_t prefixLength = prefix != nullptr ? strlen(prefix) : 0;
    size_t oldLength = strlen(old);
    // The joined text goes straight into its final heap copy: one allocation, one copy of each part.
    char* joined = new char[prefixLength + oldLength + 1];
    if (prefixLength != 0)
        memcpy(joined, prefix, prefixLength);
    memcpy(joined + prefixLength, old, oldLength + 1);
    delete[] m_pMessage;
    m_pMessage = joined;
}

XTOOError::XTOOError(const XTOOError& other) : XTOOBaseError(nullptr)
{
    CRukCountedMutexHold hold(HandleMutex());
    m_pBody = other.m_pBody;
    if (m_pBody != nullptr)
        m_pBody->AddRef();
}

XTOOError& XTOOError::operator=(const XTOOError& other)
{
    CRukCountedMutexHold hold(HandleMutex());
    XTOOBaseErrorImp* body = other.m_pBody;
    if (body != nullptr)
        body->AddRef();
    XTOOBaseErrorImp* old = m_pBody;
    m_pBody = body;
    // Released while the mutex is held, so a socket owned by the old body ends under it too.
    if (old != nullptr)
        old->Release();
    return *this;
}

XTOOError::~XTOOError()
{
    if (m_pBody != nullptr)
        m_pBody->Release();
}

const char* XTOOError::GetText() const
{
    return m_pBody != nullptr ? m_pBody->GetText() : "";
}

void XTOOError::ReplaceBody(XTOOBaseErrorImp* body)
{
    CRukCountedMutexHold hold(HandleMutex());
    XTOOBaseErrorImp* old = m_pBody;
    m_pBody = body;
    if (old != nullptr)
        old->Release();
}
