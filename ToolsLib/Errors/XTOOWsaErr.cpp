// Winsock errors and the composition of their texts.
#include "Errors/XTOOWsaErr.h"

#include "Errors/RukSystemText.h"
#include "Errors/RukWsaErrorNames.h"
#include "Errors/SubstMsgErr.h"
#include "platform/plat.h"
#include "text/CRukString.h"

XTOOWsaErrImp::XTOOWsaErrImp(int32_t code) : m_Code(code)
{
    if (RukApplyMsgSubstitution(code, this))
        return;
    if (code == kRukWsaConnectionClosed) {
        SetMessage("Connection is closed by remote host");
        return;
    }
    const char* name = RukWsaErrorName(code);
    CRukString text;
    if (code != 0)
        text = RukSystemText((DWORD)code);
    if (!text.IsEmpty()) {
        if (name != nullptr)
            SetMessage(CRukString::Formatted("%s - %s", name, text.Text()).Text());
        else
            SetMessage(CRukString::Formatted("%s", text.Text()).Text());
    } else if (name != nullptr) {
        SetMessage(name);
    } else if (code != 0) {
        SetMessage(CRukString::Formatted("Winsock error %d", code).Text());
    }
}

XTOOWsaErr::XTOOWsaErr() : XTOOError(nullptr)
{
    int32_t code = plat::WSAGetLastError();
    m_pBody = new XTOOWsaErrImp(code);
}

int32_t XTOOWsaErr::GetCode() const
{
    // A handle assigned through a base reference may hold another kind of body.
    const XTOOWsaErrImp* body = dynamic_cast<const XTOOWsaErrImp*>(m_pBody);
    return body != nullptr ? body->m_Code : 0;
}
