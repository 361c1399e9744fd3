// An input read without blocking: a named file or standard input.
#include "File2/CRukInputStream.h"

#include "Errors/RukSystemText.h"
#include "File2/CRukFile.h"

#include <cerrno>
#include <cstring>

plat::EInputKind CRukInputStream::StandardInputKind()
{
    return plat::GetInputKind(plat::_fileno(stdin));
}

bool CRukInputStream::OpenFile(const char* name, Notice ready, void* context, CRukString* reason)
{
    Close();
    m_pFile = RukOpenStream(name, "rb");
    if (m_pFile == nullptr) {
        *reason = CRukString(strerror(errno));
        return false;
    }
    const int fd = plat::_fileno(m_pFile);
    // Linux opens a directory for reading, and every read of it fails: it is refused here, as
    // Windows refuses to open it.
    if (plat::GetInputKind(fd) == plat::eInputDirectory) {
        *reason = CRukString(strerror(EISDIR));
        Close();
        return false;
    }
    return StartReader(fd, ready, context, reason);
}

bool CRukInputStream::OpenStandardInput(Notice ready, void* context, CRukString* reason)
{
    Close();
    return StartReader(plat::_fileno(stdin), ready, context, reason);
}

bool CRukInputStream::StartReader(int fd, Notice ready, void* context, CRukString* reason)
{
    m_Failure = 0;
    m_pReader = plat::OpenInputReader(fd, ready, context);
    if (m_pReader != nullptr)
        return true;
    m_Failure = plat::GetLastError();
    *reason = FailureText();
    Close();
    return false;
}

int CRukInputStream::Read(void* buffer, int size)
{
    if (m_pReader == nullptr)
        return kEnd;
    const int got = plat::ReadInput(m_pReader, buffer, size);
    if (got == kFailed)
        m_Failure = plat::GetLastError();
    return got;
}

CRukString CRukInputStream::FailureText() const
{
    return RukSystemReason(m_Failure);
}

void CRukInputStream::Close()
{
    // The reader first: it has its own copy of the descriptor, and its notice must be over
    // before anything it could reach goes away.
    plat::CloseInputReader(m_pReader);
    m_pReader = nullptr;
    if (m_pFile != nullptr)
        fclose(m_pFile);
    m_pFile = nullptr;
}
