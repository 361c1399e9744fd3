// CRukDocumentFile: writes one document to a path so that whoever reads the path finds the whole
// document or what was there before, never a part of it, and so that nothing but the file named
// is ever touched. A name that is new or a file on a disk is replaced in one step by a temporary
// file written beside it (a link to such a file: the file it points to is replaced, the link
// stays); a name that is something else (a device, a FIFO, a terminal, or a link to one) is
// written into as it is, since replacing it would break it for every other program. The
// temporary file has a fresh unpredictable name, is created exclusively and never through a
// link, and is removed on every path that does not give it the target's name.
// Thread rule: one thread uses an object.
#pragma once

#include "text/CRukString.h"

#include "platform/plat.h"

#include <cstdint>

class CRukDocumentFile {
public:
    CRukDocumentFile() = default;
    // Closes what Prepare opened.
    ~CRukDocumentFile();
    CRukDocumentFile(const CRukDocumentFile&) = delete;
    CRukDocumentFile& operator=(const CRukDocumentFile&) = delete;

    // Looks at the UTF-8 path name before anything is written: a folder, or a path whose folder
    // is missing or takes no new file, is refused with the system's reason in *reason ("Is a
    // directory" for a folder). A name that is not a file on a disk is opened here and kept open
    // (a FIFO only while some program reads it, so that this never waits).
    bool Prepare(const char* name, CRukString* reason);
    // Writes size bytes of data as the document, once, after Prepare succeeded. False with the
    // system's reason in *reason when the document could not be written whole; a file replaced
    // then keeps what it held.
    bool Write(const void* data, DWORD size, CRukString* reason);

private:
    // Creates a temporary file with a fresh random name beside the target; its handle, and its
    // name in *temporary, or INVALID_HANDLE_VALUE with GetLastError.
    HANDLE CreateTemporary(CRukString* temporary) const;
    // Closes the kept handle, if any.
    void CloseKept();

    // The UTF-8 path of the file the document replaces (links resolved); empty when the name
    // is written into as it is.
    CRukString m_Target;
    // The handle of a name written into as it is, open from Prepare until Write.
    HANDLE m_hKept = INVALID_HANDLE_VALUE;
    // Whether Prepare succeeded.
    bool m_Prepared = false;
};
