// Socket errors, their prefix and the raise operations.
#include "Errors/XTOOSockErr.h"

#include "platform/plat.h"
#include "text/CRukString.h"

void RukDeleteSocket(CRukEnum* socket)
{
    delete socket;
}

XTOOSockErrImp::XTOOSockErrImp(const char* where, CRukEnum* socket, const char* name, int32_t code)
    : XTOOWsaErrImp(code), m_pSocket(nullptr)
{
    if (where == nullptr)
        where = "";
    if (name != nullptr)
        Prepend(CRukString::Formatted("%s:%s ", name, where).Text());
    else
        Prepend(CRukString::Formatted("%s ", where).Text());
    m_pSocket = socket;
}

XTOOSockErrImp::~XTOOSockErrImp()
{
    CRukEnum* socket = m_pSocket;
    m_pSocket = nullptr;
    if (socket != nullptr)
        RukDeleteSocket(socket);
}

XTOOSockCloseImp::~XTOOSockCloseImp()
{
    CRukEnum* socket = m_pSocket;
    m_pSocket = nullptr;
    if (socket != nullptr)
        RukDeleteSocket(socket);
}

const char* XTOOSockCloseImp::GetText() const
{
    return "";
}

XTOOSockErr::XTOOSockErr(const char* where, CRukEnum* socket, const char* name, int32_t code) : XTOOError(nullptr)
{
    if (code == -1)
        code = plat::WSAGetLastError();
    try {
        m_pBody = new XTOOSockErrImp(where, socket, name, code);
    } catch (...) {
        // The socket was handed over with the call; it ends here rather than leak.
        if (socket != nullptr)
            RukDeleteSocket(socket);
        throw;
    }
}

int32_t XTOOSockErr::GetCode() const
{
    const XTOOWsaErrImp* body = dynamic_cast<const XTOOWsaErrImp*>(m_pBody);
    return body != nullptr ? body->m_Code : 0;
}

CRukEnum* XTOOSockErr::GetSocket() const
{
    const XTOOSockErrImp* body = dynamic_cast<const XTOOSockErrImp*>(m_pBody);
    return body != nullptr ? body->m_pSocket : nullptr;
}

XTOOSockDnsErr::XTOOSockDnsErr(const char* where, const char* name) : XTOOSockErr(where, nullptr, name, -1) {}

XTOOSockClose::XTOOSockClose(CRukEnum* socket) : XTOOError(nullptr)
{
    try {
        m_pBody = new XTOOSockCloseImp(socket);
    } catch (...) {
        if (socket != nullptr)
            RukDeleteSocket(socket);
        throw;
    }
}

CRukEnum* XTOOSockClose::GetSocket() const
{
    const XTOOSockCloseImp* body = dynamic_cast<const XTOOSockCloseImp*>(m_pBody);
    return body != nullptr ? body->m_pSocket : nullptr;
}

void RaiseSockErr(const char* where)
{
    throw XTOOSockErr(where, nullptr, nullptr, -1);
}

void RaiseSockClose(CRukEnum* socket)
{
    throw XTOOSockClose(socket);
}
