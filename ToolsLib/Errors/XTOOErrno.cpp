// errno errors.
#include "Errors/XTOOErrno.h"

#include "text/CRukString.h"

#include <cerrno>
#include <cstring>

XTOOErrnoImp::XTOOErrnoImp(int32_t value) : m_Errno(value)
{
    if (value == 0)
        return;
    const char* text = strerror(value);
    if (text != nullptr && text[0] != '\0')
        SetMessage(text);
    else
        SetMessage(CRukString::Formatted("errno = %d", value).Text());
}

XTOOErrno::XTOOErrno() : XTOOError(nullptr)
{
    int32_t value = errno;
    m_pBody = new XTOOErrnoImp(value);
}

int32_t XTOOErrno::GetErrno() const
{
    // A handle assigned through a base reference may hold another kind of body.
    const XTOOErrnoImp* body = dynamic_cast<const XTOOErrnoImp*>(m_pBody);
    return body != nullptr ? body->m_Errno : 0;
}
