// CRukInputStream: an input read as raw bytes without ever blocking the thread that reads it: a
// named file or standard input. A regular file is read directly; a pipe, a FIFO, a socket or a
// character device only as far as it has bytes now, and a notice says when it has more.
// Thread rule: one thread opens, reads and closes the stream; the notice runs on a thread of the
// platform's own, never after Close has returned.
#pragma once

#include "text/CRukString.h"

#include "platform/plat.h"

#include <cstdint>
#include <cstdio>

class CRukInputStream {
public:
    // What Read found besides bytes.
    static const int kEnd = 0;
    static const int kNothingYet = -1;
    static const int kFailed = -2;
    // Called on another thread once bytes, the end or a failure have come after Read gave
    // kNothingYet (now and then when nothing has: the next Read then gives kNothingYet again).
    typedef void (*Notice)(void* context);

    CRukInputStream() = default;
    ~CRukInputStream() { Close(); }
    CRukInputStream(const CRukInputStream&) = delete;
    CRukInputStream& operator=(const CRukInputStream&) = delete;

    // What standard input is: a console (Linux: a terminal) is the keyboard, not a stream.
    static plat::EInputKind StandardInputKind();

    // Opens the named file for reading. False, with the system's reason in *reason, when it
    // cannot be opened or is not a file that can be read (a directory).
    bool OpenFile(const char* name, Notice ready, void* context, CRukString* reason);
    // Reads standard input, which must not be a console. False with the reason when it cannot.
    bool OpenStandardInput(Notice ready, void* context, CRukString* reason);
    // Whether the stream is open.
    bool IsOpen() const { return m_pReader != nullptr; }
    // The size of a named input that is a regular file; -1 for standard input and for any
    // other kind of input (a FIFO, a device), whose size cannot be known without reading it.
    int64_t FileSize() const { return m_pFile != nullptr ? plat::GetInputFileSize(plat::_fileno(m_pFile)) : -1; }

    // Takes up to size bytes that are there now: their count, kEnd at the end of the input,
    // kNothingYet (the notice follows), or kFailed (FailureText says why).
    int Read(void* buffer, int size);
    // The system's text of the failure Read reported.
    CRukString FailureText() const;

    // Stops reading and closes what was opened; the notice does not run after this returns.
    void Close();

private:
    // Starts the reader on descriptor fd; false with the reason when it cannot.
    bool StartReader(int fd, Notice ready, void* context, CRukString* reason);

    // The opened file; null for standard input and when closed.
    FILE* m_pFile = nullptr;
    // The platform's reader of the descriptor; null when closed.
    plat::InputReader* m_pReader = nullptr;
    // The system's code of the failure Read reported; 0 before one.
    DWORD m_Failure = 0;
};
