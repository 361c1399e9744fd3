// CRukFile: opening by mode string, the file operations and the recorded outcome.
//
// Mode string tokens, each found anywhere in the string (case-sensitive; '|' only separates):
//   R        read access                      W, R+   write access (read too with R)
//   A        read and write, then to the end; with C a failed open is retried with CREATE_ALWAYS
//   Sr, Sw   share reading, writing           C       create if missing
//   N        create a new file, fail if it exists
//   D        create the missing directories first ("DirMode=...," is accepted and ignored)
//   overlapped            open for overlapped I/O
//   |notstdhandle         "stdin", "stdout" and "stderr" are ordinary names
//   +autofileformatinfo   with "stdout": write the UTF-8 byte-order mark at position 0
//   +convert_to_ansi, +convert_to_utf8   choose the conversion; with R or A, detect and skip a
//                                        byte-order mark
#include "File2/CRukFile.h"

#include "text/RukFormat.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const unsigned char kBomUtf8[] = {0xEF, 0xBB, 0xBF};
const unsigned char kBomUtf16LE[] = {0xFF, 0xFE};
const unsigned char kBomUtf16BE[] = {0xFE, 0xFF};

// The marks in the order they are compared, with the text format each stands for.
struct ByteOrderMark {
    const unsigned char* m_pBytes;
    DWORD m_Length;
    int32_t m_Format;
};
const ByteOrderMark kMarks[] = {
    {kBomUtf8, 3, CRukFile::eFormatUtf8},
    {kBomUtf16LE, 2, CRukFile::eFormatUtf16LE},
    {kBomUtf16BE, 2, CRukFile::eFormatUtf16BE},
};

bool Has(const char* mode, const char* token)
{
    return strstr(mode, token) != nullptr;
}

bool IsValidHandle(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The UTF-16 form of a UTF-8 path, kept alive with the string that holds it.
class CWidePath {
public:
    explicit CWidePath(const CRukString& utf8) : m_Wide(CRukString::Utf8ToWide(utf8)) {}
    // NUL-terminated UTF-16: every owned string body ends with zero bytes.
    const WCHAR* Get() const
    {
        static const WCHAR kEmpty[1] = {0};
        return m_Wide.IsEmpty() ? kEmpty : reinterpret_cast<const WCHAR*>(m_Wide.Text());
    }

private:
    CRukString m_Wide;
};

// What a mode string asks of the system open.
struct SOpenMode {
    bool read = false;
    bool write = false;
    bool append = false;
    bool create = false;
    bool createNew = false;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    // The file is emptied after opening (a write-only open that may create).
    bool truncate = false;
};

SOpenMode ReadMode(const char* mode)
{
    SOpenMode m;
    m.read = Has(mode, "R");
    m.write = Has(mode, "W");
    m.append = Has(mode, "A");
    m.create = Has(mode, "C");
    m.createNew = Has(mode, "N");

    if (m.read)
        m.access |= GENERIC_READ;
    if (m.write || Has(mode, "R+"))
        m.access |= GENERIC_WRITE | (m.read ? GENERIC_READ : 0);
    if (m.append)
        m.access |= GENERIC_READ | GENERIC_WRITE;

    if (Has(mode, "Sr"))
        m.share |= FILE_SHARE_READ;
    if (Has(mode, "Sw"))
        m.share |= FILE_SHARE_WRITE;

    if (m.create || m.createNew) {
        if (m.read) {
            m.disposition = OPEN_ALWAYS;
        } else if (m.write) {
            m.disposition = m.createNew ? CREATE_NEW : CREATE_ALWAYS;
            m.truncate = true;
        } else {
            m.disposition = OPEN_ALWAYS;
        }
    }

    if (Has(mode, "overlapped"))
        m.flags |= FILE_FLAG_OVERLAPPED;
    return m;
}

// Creates the missing directories above path. A failure here is not recorded: the open that
// follows decides.
void MakeParentDirs(const CRukString& path)
{
    int32_t cut = -1;
    for (int32_t i = path.Length() - 1; i >= 0; --i) {
        if (path.Text()[i] == '\\') {
            cut = i;
            break;
        }
    }
    if (cut >= 1)
        CRukFile::MakeDirs(path.Mid(0, cut));
}

// Whether name stands for a process standard handle ("stdin", "stdout", "stderr", unless the
// mode says "|notstdhandle"); if so, the handle and whether the mode asks for the UTF-8 mark.
bool FindStandardHandle(const char* name, const char* mode, HANDLE* handle, bool* writeMark)
{
    if (Has(mode, "|notstdhandle"))
        return false;
    if (strcmp(name, "stdin") == 0) {
        *handle = plat::GetStdHandle(STD_INPUT_HANDLE);
        return true;
    }
    if (strcmp(name, "stdout") == 0) {
        *handle = plat::GetStdHandle(STD_OUTPUT_HANDLE);
        *writeMark = Has(mode, "+autofileformatinfo");
        return true;
    }
    if (strcmp(name, "stderr") == 0) {
        *handle = plat::GetStdHandle(STD_ERROR_HANDLE);
        return true;
    }
    return false;
}

// Opens a file by path as the mode asks; an append that may create tries once more with
// CREATE_ALWAYS. The last error tells why when the handle is not valid.
HANDLE CreateWithMode(const CRukString& path, const SOpenMode& m)
{
    CWidePath wide(path);
    HANDLE handle = plat::CreateFileW(wide.Get(), m.access, m.share, nullptr, m.disposition, m.flags, nullptr);
    if (!IsValidHandle(handle) && m.append && m.create)
        handle = plat::CreateFileW(wide.Get(), m.access, m.share, nullptr, CREATE_ALWAYS, m.flags, nullptr);
    return handle;
}

// The current position without recording anything; false when the handle cannot tell (a console
// or a pipe).
bool QuietTell(HANDLE handle, int64_t* position)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    if (!plat::SetFilePointerEx(handle, zero, &now, FILE_CURRENT))
        return false;
    *position = now.QuadPart;
    return true;
}

}  // namespace

CRukFile::CRukFileImp::~CRukFileImp()
{
    if (!m_Standard && IsValidHandle(m_hFile))
        plat::CloseHandle(m_hFile);
}

CRukFile::CRukFile() : XTOOLastError(new XTOOGetLastErrorImp(0)), m_pImp(nullptr) {}

CRukFile::CRukFile(const char* name, const char* mode) : XTOOLastError(new XTOOGetLastErrorImp(0)), m_pImp(nullptr)
{
    if (name == nullptr || mode == nullptr)
        return;
    Open(name, mode);
}

CRukFile::CRukFile(const CRukFile& other) : XTOOLastError(other), m_pImp(other.m_pImp)
{
    if (m_pImp != nullptr)
        m_pImp->AddRef();
}

CRukFile& CRukFile::operator=(const CRukFile& other)
{
    XTOOLastError::operator=(other);
    CRukFileImp* body = other.m_pImp;
    if (body != nullptr)
        body->AddRef();
    CRukFileImp* old = m_pImp;
    m_pImp = body;
    if (old != nullptr)
        old->Release();
    return *this;
}

CRukFile::~CRukFile()
{
    if (m_pImp != nullptr)
        m_pImp->Release();
}

void CRukFile::Open(const char* name, const char* mode)
{
    CRukString path = NormalizePath(CRukString(name));
    const SOpenMode open = ReadMode(mode);

    if (open.createNew && Exists(path)) {
        SetError(CRukString::Formatted("Create new file(\"%s\"), mode \"%s\": file exists", path.Text(), mode).Text(),
                 -1);
        return;
    }
    if (Has(mode, "D"))
        MakeParentDirs(path);

    HANDLE handle = nullptr;
    bool writeMark = false;
    const bool standard = FindStandardHandle(name, mode, &handle, &writeMark);
    if (!standard)
        handle = CreateWithMode(path, open);
    if (!IsValidHandle(handle)) {
        DWORD code = plat::GetLastError();
        SetError(CRukString::Formatted("CreateFile(\"%s\"), mode \"%s\"", path.Text(), mode).Text(), code);
        return;
    }
    m_pImp = new CRukFileImp(handle, standard);

    if (!standard) {
        if (open.truncate)
            Truncate();
        if (open.append)
            Seek(0, 2);
    }
    // Only a handle that can tell its position can be at position 0; a console or a pipe gets
    // no mark.
    int64_t position = -1;
    if (writeMark && QuietTell(handle, &position) && position == 0)
        Write(kBomUtf8, sizeof kBomUtf8);
    ChooseConversion(mode, open.read || open.append);
}

void CRukFile::ChooseConversion(const char* mode, bool detectMark)
{
    int32_t conversion;
    if (Has(mode, "+convert_to_ansi"))
        conversion = eConvertToAnsi;
    else if (Has(mode, "+convert_to_utf8"))
        conversion = eConvertToUtf8;
    else
        return;
    if (detectMark)
        DetectByteOrderMark();
    m_pImp->m_Conversion = conversion;
}

void CRukFile::DetectByteOrderMark()
{
    // Reading the first bytes of a stream that cannot seek would lose them, so such handles are
    // left where they are.
    int64_t position = 0;
    if (!QuietTell(m_pImp->m_hFile, &position))
        return;
    if (!Seek(0, 0))
        return;
    unsigned char first[3] = {0, 0, 0};
    DWORD got = Read(first, sizeof first);
    for (const ByteOrderMark& mark : kMarks) {
        if (got >= mark.m_Length && memcmp(first, mark.m_pBytes, mark.m_Length) == 0) {
            m_pImp->m_TextFormat = mark.m_Format;
            if (position == 0)
                position = mark.m_Length;
            break;
        }
    }
    Seek(position, 0);
}

void CRukFile::RecordNotOpen()
{
    SetError("Bad implementation", 0);
}

DWORD CRukFile::Read(void* buffer, DWORD count)
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return 0;
    }
    ClearError();
    DWORD done = 0;
    if (!plat::ReadFile(m_pImp->m_hFile, buffer, count, &done, nullptr)) {
        DWORD code = plat::GetLastError();
        SetError("ReadFile()", code);
        return 0;
    }
    return done;
}

DWORD CRukFile::Write(const void* buffer, DWORD count)
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return 0;
    }
    ClearError();
    if (count == 0)
        return 0;
    DWORD done = 0;
    // A write that succeeds but comes back short leaves no code of its own; a stale one must not
    // be reported with it.
    plat::SetLastError(0);
    BOOL ok = plat::WriteFile(m_pImp->m_hFile, buffer, count, &done, nullptr);
    if (!ok || done < count) {
        DWORD code = plat::GetLastError();
        if (!ok)
            done = 0;
        SetError("WriteFile()", code);
    }
    return done;
}

bool CRukFile::Seek(int64_t offset, int from)
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return false;
    }
    ClearError();
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    if (!plat::SetFilePointerEx(m_pImp->m_hFile, distance, nullptr, from == 2 ? FILE_END : FILE_BEGIN)) {
        DWORD code = plat::GetLastError();
        SetError("SetFilePointerEx()", code);
        return false;
    }
    return true;
}

int64_t CRukFile::Tell()
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return -1;
    }
    ClearError();
    int64_t position = -1;
    if (!QuietTell(m_pImp->m_hFile, &position)) {
        SetError("SetFilePointerEx()", 0);
        return -1;
    }
    return position;
}

bool CRukFile::Truncate()
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return false;
    }
    ClearError();
    if (!plat::SetEndOfFile(m_pImp->m_hFile)) {
        DWORD code = plat::GetLastError();
        SetError("SetEndOfFile()", code);
        return false;
    }
    return true;
}

CRukString CRukFile::Read(int32_t count)
{
    if (m_pImp == nullptr) {
        RecordNotOpen();
        return CRukString();
    }
    ClearError();
    if (count <= 0)
        return CRukString();
    if (count > CRukString::kMaxLength)
        count = CRukString::kMaxLength;

    // The buffer grows with what actually arrives, so a large count on a small file costs little.
    char* buffer = nullptr;
    int32_t capacity = 0;
    int32_t total = 0;
    while (total < count) {
        int32_t piece = count - total < kReadPiece ? count - total : kReadPiece;
        if (capacity - total < piece) {
            int64_t wanted = (int64_t)capacity * 2;
            if (wanted < (int64_t)total + piece)
                wanted = (int64_t)total + piece;
            if (wanted > count)
                wanted = count;
            char* grown = static_cast<char*>(realloc(buffer, (size_t)wanted));
            if (grown == nullptr) {
                free(buffer);
                SetError("Alloc error", 0);
                return CRukString();
            }
            buffer = grown;
            capacity = (int32_t)wanted;
        }
        DWORD got = Read(buffer + total, (DWORD)piece);
        total += (int32_t)got;
        if ((int32_t)got < piece)
            break;
    }
    CRukString result;
    try {
        if (total > 0)
            result = CRukString(buffer, total);
    } catch (const std::bad_alloc&) {
        free(buffer);
        SetError("Alloc error", 0);
        return CRukString();
    }
    free(buffer);
    return result;
}

DWORD CRukFile::Write(const CRukString& text)
{
    return Write(text.Text(), (DWORD)text.Length());
}

HANDLE CRukFile::DetachHandle()
{
    if (m_pImp == nullptr || m_pImp->RefCount() != 1)
        return nullptr;
    HANDLE handle = m_pImp->m_hFile;
    // The body no longer owns the handle, so giving it up closes nothing.
    m_pImp->m_hFile = nullptr;
    m_pImp->Release();
    m_pImp = nullptr;
    return handle;
}

DWORD CRukFile::GetFileAttributes(const CRukString& path)
{
    CWidePath wide(NormalizePath(path));
    return plat::GetFileAttributesW(wide.Get());
}

bool CRukFile::MakeDir(const CRukString& path)
{
    CRukString normal = NormalizePath(path);
    DWORD attributes = GetFileAttributes(normal);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return true;
    CWidePath wide(normal);
    if (plat::CreateDirectoryW(wide.Get(), nullptr))
        return true;
    if (plat::GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    // Someone else may have made it meanwhile; a file of that name does not count.
    attributes = GetFileAttributes(normal);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CRukFile::MakeDirs(const CRukString& path)
{
    if (MakeDir(path))
        return true;
    CRukString normal = NormalizePath(path);
    int32_t cut = -1;
    for (int32_t i = normal.Length() - 1; i >= 0; --i) {
        if (normal.Text()[i] == '\\') {
            cut = i;
            break;
        }
    }
    if (cut <= 0)
        return false;
    if (!MakeDirs(normal.Mid(0, cut)))
        return false;
    return MakeDir(normal);
}

bool CRukFile::Exists(const CRukString& path)
{
    CRukFile probe(path.Text(), "R|SrSw");
    return probe.IsOpen();
}

CRukString CRukFile::NormalizePath(const CRukString& path)
{
    CRukString normal = path;
    normal.ToBackslashes();
    return normal;
}

void CRukFile::SetError(const char* context, int64_t code)
{
    DWORD value = code == -1 ? plat::GetLastError() : (DWORD)code;
    XTOOGetLastErrorImp* body = new XTOOGetLastErrorImp(value);
    if (context != nullptr) {
        try {
            body->Prepend(CRukString::Formatted("%s ", context).Text());
        } catch (...) {
            body->Release();
            throw;
        }
    }
    ReplaceBody(body);
}

void CRukFile::ClearError()
{
    XTOOBaseErrorImp* body = GetImp();
    if (body == nullptr)
        return;
    // The slot holds a system-error body unless a caller assigned another error kind to it.
    XTOOGetLastErrorImp* recorded = dynamic_cast<XTOOGetLastErrorImp*>(body);
    DWORD code = recorded != nullptr ? recorded->m_Code : 0;
    if (code == 0 && body->GetText()[0] == '\0')
        return;
    ReplaceBody(new XTOOGetLastErrorImp(0));
}

FILE* RukOpenStream(const char* name, const char* mode)
{
    WCHAR wideMode[8] = {0};
    for (size_t i = 0; i + 1 < sizeof wideMode / sizeof wideMode[0] && mode[i] != 0; ++i)
        wideMode[i] = static_cast<WCHAR>(static_cast<unsigned char>(mode[i]));
    const CWidePath wide{CRukString(name)};
    return plat::_wfopen(wide.Get(), wideMode);
}
