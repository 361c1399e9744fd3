// System (GetLastError) errors.
#include "Errors/XTOOLastError.h"

#include "Errors/RukSystemText.h"
#include "platform/plat.h"
#include "text/CRukString.h"

XTOOGetLastErrorImp::XTOOGetLastErrorImp(DWORD code) : m_Code(code)
{
    if (code == 0)
        return;
    CRukString text = RukSystemText(code);
    SetMessage(
        CRukString::Formatted("Error code=%d (%s)", (int32_t)code, text.IsEmpty() ? "Unknown error" : text.Text())
            .Text());
}

XTOOLastError::XTOOLastError() : XTOOError(nullptr)
{
    DWORD code = plat::GetLastError();
    m_pBody = new XTOOGetLastErrorImp(code);
}

DWORD XTOOLastError::GetCode() const
{
    // A handle assigned through a base reference may hold another kind of body.
    const XTOOGetLastErrorImp* body = dynamic_cast<const XTOOGetLastErrorImp*>(m_pBody);
    return body != nullptr ? body->m_Code : 0;
}
