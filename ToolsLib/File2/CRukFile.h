// CRukFile: the library's file object, a handle around a shared, reference-counted body that
// owns a system file handle. A mode string selects access, sharing, creation, directory creation,
// standard handles, byte-order-mark handling and overlapped opening. The object is at the same
// time an error (XTOOLastError): its error slot holds the outcome of its latest operation.
// Nothing here throws on a failed file operation; the operation returns 0, false, -1 or the empty
// string, and GetText() tells why.
// Thread rules: a body may be shared by file objects on different threads (atomic counts); one
// CRukFile object is used by one thread at a time. Exchanging the recorded outcome takes the
// process-wide error handle mutex.
#pragma once

#include "Errors/XTOOLastError.h"
#include "text/CRukReference.h"
#include "text/CRukString.h"

// Every user of this header sees the same system declarations (and so the same name for
// GetFileAttributes below, whatever the system headers make of it).
#include "platform/plat.h"

#include <cstdint>

class CRukFile : public XTOOLastError {
public:
    // The shared body: the open handle and what was learnt at opening.
    class CRukFileImp : public CRukReference {
    public:
        CRukFileImp(HANDLE handle, bool standard)
            : m_hFile(handle), m_Standard(standard ? 1 : 0), m_TextFormat(0), m_Conversion(0)
        {
        }
        // Closes the handle unless it is a standard handle, 0 or INVALID_HANDLE_VALUE.
        ~CRukFileImp() override;

        // The system file handle; 0 once it has been detached. Used by the holder's thread.
        HANDLE m_hFile;
        // 1 when the handle is a process standard handle, which is never closed here.
        uint8_t m_Standard;
        // Byte-order mark found at opening: eFormatNone, eFormatUtf8, eFormatUtf16LE, eFormatUtf16BE.
        int32_t m_TextFormat;
        // Conversion chosen by the mode: eConvertToAnsi or eConvertToUtf8.
        int32_t m_Conversion;
    };

    // Byte-order marks recognised at opening.
    enum { eFormatNone = 0, eFormatUtf8 = 1, eFormatUtf16LE = 2, eFormatUtf16BE = 3 };
    // Text conversions a mode may ask for.
    enum { eConvertToAnsi = 0, eConvertToUtf8 = 1 };
    // Bytes read per system call by Read(count).
    static const int32_t kReadPiece = 102400;

    // An unopened file with no error.
    CRukFile();
    // Opens the UTF-8 path name with the mode string (see CRukFile.cpp for its tokens). A null
    // name or mode gives an unopened file with no error; any failure is recorded, not thrown.
    CRukFile(const char* name, const char* mode);
    // Shares other's body and outcome.
    CRukFile(const CRukFile& other);
    CRukFile& operator=(const CRukFile& other);
    // Gives up the body; the last holder closes a non-standard handle.
    ~CRukFile() override;

    // Whether the object holds an open body.
    bool IsOpen() const { return m_pImp != nullptr; }
    // The system handle, or null when not open. The body keeps owning it.
    HANDLE GetHandle() const { return m_pImp != nullptr ? m_pImp->m_hFile : nullptr; }
    // Whether the handle is a process standard handle.
    bool IsStandard() const { return m_pImp != nullptr && m_pImp->m_Standard != 0; }
    // The byte-order mark found at opening (eFormat...); eFormatNone when not open.
    int32_t GetTextFormat() const { return m_pImp != nullptr ? m_pImp->m_TextFormat : eFormatNone; }
    // The conversion chosen by the mode (eConvert...); eConvertToAnsi when not open.
    int32_t GetConversion() const { return m_pImp != nullptr ? m_pImp->m_Conversion : eConvertToAnsi; }

    // Reads up to count bytes at the current position; returns the number read (0 at the end).
    DWORD Read(void* buffer, DWORD count);
    // Writes count bytes; returns the number written. A short write is recorded as a failure.
    // A count of 0 writes nothing and returns 0.
    DWORD Write(const void* buffer, DWORD count);
    // Moves to offset from the end (from == 2) or from the beginning (any other from).
    bool Seek(int64_t offset, int from);
    // The current position, -1 on failure (recorded with code 0).
    int64_t Tell();
    // Ends the file at the current position.
    bool Truncate();
    // Up to count bytes read in pieces of kReadPiece until count are read or a piece comes
    // back short; the empty string when none could be read.
    CRukString Read(int32_t count);
    // Writes the string's bytes.
    DWORD Write(const CRukString& text);

    // When this object is the only holder of its body: gives the handle to the caller (who now
    // owns it) and drops the body without closing it; the object is unopened afterwards.
    // Otherwise null, and nothing changes.
    HANDLE DetachHandle();

    // The attribute bits of path; INVALID_FILE_ATTRIBUTES when it does not exist.
    static DWORD GetFileAttributes(const CRukString& path);
    // Creates one directory level; true also when path already is a directory.
    static bool MakeDir(const CRukString& path);
    // Creates path with all its missing parents; true when path is a directory afterwards.
    static bool MakeDirs(const CRukString& path);
    // Whether path can be opened for reading (mode "R|SrSw"); the probe is closed at once.
    static bool Exists(const CRukString& path);
    // path with every '/' turned into '\'.
    static CRukString NormalizePath(const CRukString& path);

    // Records an outcome: a new body for code (-1 means GetLastError()), its text preceded by
    // context and one blank when a context is given (the context and the blank alone for
    // code 0). Without a context and with code 0 it records "no error".
    void SetError(const char* context, int64_t code);
    // Replaces a recorded failure (nonzero code or non-empty text) by "no error".
    void ClearError();

private:
    // Construction steps after the name and mode have been checked.
    void Open(const char* name, const char* mode);
    // Sets the conversion the mode asks for, if any; with detectMark it looks for a byte-order
    // mark first (construction step).
    void ChooseConversion(const char* mode, bool detectMark);
    // Looks at the first bytes for a byte-order mark and skips it (construction step).
    void DetectByteOrderMark();
    // Records "Bad implementation " for an operation on an unopened file.
    void RecordNotOpen();

    // The open body (one reference held), or null while the file is not open. Owner's thread.
    CRukFileImp* m_pImp;
};

// Opens a C runtime stream by its UTF-8 name (through the UTF-16 name, so that a name in any
// script opens on Windows too); mode as for fopen, in ASCII ("rb", "wb"). Null with errno set
// when it cannot be opened. Any thread.
FILE* RukOpenStream(const char* name, const char* mode);
