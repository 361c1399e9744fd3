// CRukTmpSprintfBuffer: a scratch buffer of the formatter, into which one directive's text is
// produced. Free buffers wait in one process-wide list guarded by a counted mutex of their own;
// a formatter call takes the first free buffer (or makes one when none is free) and puts it back
// at the front when it ends, so there are never more buffers than calls that once ran at once.
// The list and its buffers are freed at process exit. Any thread.
#pragma once

#include "threads/CRukDLink.h"

#include <cstddef>
#include <cstdint>

class CRukTmpSprintfBuffer : public CRukDLink {
public:
    // Bytes in every buffer: the longest directive text plus its terminating NUL.
    static const size_t kSize = 655361;

    // A free buffer, or a new one; null when no memory can be had.
    static CRukTmpSprintfBuffer* Take();
    // Puts a buffer taken with Take back at the front of the free list.
    static void GiveBack(CRukTmpSprintfBuffer* buffer);

    // For tests: buffers made since the process started, and buffers waiting in the free list.
    static uint64_t CreatedCount();
    static size_t FreeCount();

    // Frees the character array; used by the free list when it disposes of its buffers.
    ~CRukTmpSprintfBuffer();

    // kSize bytes, owned. Used only by the call that took the buffer.
    char* m_pBuffer;

private:
    explicit CRukTmpSprintfBuffer(char* buffer) : m_pBuffer(buffer) {}
};
