// A document written to a path whole or not at all.
#include "File2/CRukDocumentFile.h"

#include "Errors/RukSystemText.h"
#include "File2/CRukFile.h"

#include <vector>

namespace {

// Tries with fresh names when a name is taken (by a file of another run, or one planted there).
const int kTemporaryAttempts = 8;
// Random bytes in a temporary name: 64 bits that another user cannot guess ahead.
const int kRandomBytes = 8;
// Windows refuses to replace a file while another program has it open (another run looking at
// the same name, a reader, a virus scanner): the replacing is tried again for a while.
const int kReplaceAttempts = 40;
const DWORD kReplacePauseMilliseconds = 25;

// A UTF-8 path as the NUL-terminated UTF-16 text the system calls take.
class CSystemPath {
public:
    explicit CSystemPath(const CRukString& utf8) : m_Wide(CRukString::Utf8ToWide(CRukFile::NormalizePath(utf8))) {}
    const WCHAR* Get() const
    {
        static const WCHAR kEmpty[1] = {0};
        return m_Wide.IsEmpty() ? kEmpty : reinterpret_cast<const WCHAR*>(m_Wide.Text());
    }

private:
    CRukString m_Wide;
};

// The path of the file handle has open, links resolved, in UTF-8; empty when it is not known.
CRukString FinalPath(HANDLE handle)
{
    WCHAR small[1];
    const DWORD needed = plat::GetFinalPathNameByHandleW(handle, small, 1, 0);
    if (needed == 0)
        return CRukString();
    std::vector<WCHAR> units(needed);
    const DWORD length = plat::GetFinalPathNameByHandleW(handle, units.data(), needed, 0);
    if (length == 0 || length >= needed)
        return CRukString();
    return CRukString::WideToUtf8(CRukString::FromWide(units.data(), int32_t(length), false));
}

// Opens an existing name for writing without changing it: a device, a FIFO that some program
// reads, a terminal, or a file. Others may go on using it meanwhile, also replace it (another
// run writing the same name).
HANDLE OpenExisting(const CSystemPath& path)
{
    return plat::CreateFileW(path.Get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Gives the file named from the name to, replacing what has that name in one step:
// ERROR_SUCCESS, or the code of the failure.
DWORD Replace(const CSystemPath& from, const CSystemPath& to)
{
    for (int attempt = 1;; ++attempt) {
        if (plat::MoveFileExW(from.Get(), to.Get(), MOVEFILE_REPLACE_EXISTING))
            return ERROR_SUCCESS;
        const DWORD code = plat::GetLastError();
        if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == kReplaceAttempts)
            return code;
        plat::Sleep(kReplacePauseMilliseconds);
    }
}

}  // namespace

CRukDocumentFile::~CRukDocumentFile()
{
    CloseKept();
}

void CRukDocumentFile::CloseKept()
{
    if (m_hKept != INVALID_HANDLE_VALUE)
        plat::CloseHandle(m_hKept);
    m_hKept = INVALID_HANDLE_VALUE;
}

bool CRukDocumentFile::Prepare(const char* name, CRukString* reason)
{
    CloseKept();
    m_Prepared = false;
    m_Target = CRukString();
    const CSystemPath path{CRukString(name)};
    const DWORD attributes = plat::GetFileAttributesW(path.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Windows has no text of its own for this: it refuses a folder as access denied.
        *reason = CRukString("Is a directory");
        return false;
    }
    const HANDLE existing = OpenExisting(path);
    if (existing != INVALID_HANDLE_VALUE) {
        if (plat::GetFileType(existing) != FILE_TYPE_DISK) {
            m_hKept = existing;
            m_Prepared = true;
            return true;
        }
        m_Target = FinalPath(existing);
        plat::CloseHandle(existing);
    } else {
        const DWORD code = plat::GetLastError();
        // A new name; or a file that this user may not write but whose folder may take its
        // replacement (the replacing decides).
        const bool replaceable =
            code == ERROR_FILE_NOT_FOUND || (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES);
        if (!replaceable) {
            *reason = RukSystemReason(code);
            return false;
        }
    }
    if (m_Target.IsEmpty())
        m_Target = CRukFile::NormalizePath(CRukString(name));
    // The folder must take a new file now: a probe, created as the document's temporary file
    // will be, and removed at once.
    CRukString probe;
    const HANDLE temporary = CreateTemporary(&probe);
    if (temporary == INVALID_HANDLE_VALUE) {
        *reason = RukSystemReason(plat::GetLastError());
        return false;
    }
    plat::CloseHandle(temporary);
    plat::DeleteFileW(CSystemPath(probe).Get());
    m_Prepared = true;
    return true;
}

HANDLE CRukDocumentFile::CreateTemporary(CRukString* temporary) const
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        unsigned char random[kRandomBytes];
        if (!plat::GenRandom(random, sizeof random))
            return INVALID_HANDLE_VALUE;
        char hex[2 * kRandomBytes + 1];
        for (int i = 0; i < kRandomBytes; ++i) {
            hex[2 * i] = "0123456789abcdef"[random[i] >> 4];
            hex[2 * i + 1] = "0123456789abcdef"[random[i] & 0xF];
        }
        hex[2 * kRandomBytes] = 0;
        *temporary = CRukString::Formatted("%S.%s.tmp", &m_Target, hex);
        // A new file only: never one that exists, never through a link planted at the name.
        const HANDLE handle = plat::CreateFileW(CSystemPath(*temporary).Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE)
            return handle;
        const DWORD code = plat::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

bool CRukDocumentFile::Write(const void* data, DWORD size, CRukString* reason)
{
    if (!m_Prepared) {
        *reason = RukSystemReason(ERROR_INVALID_HANDLE);
        return false;
    }
    m_Prepared = false;
    DWORD written = 0;
    if (m_hKept != INVALID_HANDLE_VALUE) {
        const BOOL ok = plat::WriteFile(m_hKept, data, size, &written, nullptr);
        const DWORD code = plat::GetLastError();
        CloseKept();
        if (ok && written == size)
            return true;
        *reason = RukSystemReason(ok ? DWORD(ERROR_DISK_FULL) : code);
        return false;
    }
    CRukString temporary;
    const HANDLE handle = CreateTemporary(&temporary);
    if (handle == INVALID_HANDLE_VALUE) {
        *reason = RukSystemReason(plat::GetLastError());
        return false;
    }
    const CSystemPath from(temporary);
    DWORD code = ERROR_SUCCESS;
    if (!plat::WriteFile(handle, data, size, &written, nullptr))
        code = plat::GetLastError();
    else if (written != size)
        code = ERROR_DISK_FULL;
    if (!plat::CloseHandle(handle) && code == ERROR_SUCCESS)
        code = plat::GetLastError();
    if (code == ERROR_SUCCESS)
        code = Replace(from, CSystemPath(m_Target));
    if (code == ERROR_SUCCESS)
        return true;
    plat::DeleteFileW(from.Get());
    *reason = RukSystemReason(code);
    return false;
}
