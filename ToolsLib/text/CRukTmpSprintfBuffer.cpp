#include "text/CRukTmpSprintfBuffer.h"

#include "containers/CRukDList.h"
#include "threads/CRukCountedMutex.h"

#include <atomic>
#include <new>

namespace {

typedef CRukDListAD<CRukTmpSprintfBuffer> FreeList;

// Names the scratch buffers' own process-wide counted mutex.
struct ScratchBuffersTag {};

CRukCountedMutex* ScratchMutex()
{
    return CRukGlobalCountedMutex<ScratchBuffersTag>();
}

// The free buffers, made on first use. Under the scratch mutex.
FreeList* g_pFreeList = nullptr;
// Set at process exit once the list is gone; later buffers are freed when given back.
bool g_Closed = false;
// Buffers made so far.
std::atomic<uint64_t> g_Created{0};

// Frees the free list and its buffers when the process ends.
struct FreeListCloser {
    ~FreeListCloser()
    {
        CRukCountedMutexHold hold(ScratchMutex());
        delete g_pFreeList;
        g_pFreeList = nullptr;
        g_Closed = true;
    }
};
FreeListCloser g_FreeListCloser;

}  // namespace

CRukTmpSprintfBuffer::~CRukTmpSprintfBuffer()
{
    delete[] m_pBuffer;
}

CRukTmpSprintfBuffer* CRukTmpSprintfBuffer::Take()
{
    {
        CRukCountedMutexHold hold(ScratchMutex());
        if (g_pFreeList != nullptr) {
            if (CRukTmpSprintfBuffer* buffer = g_pFreeList->RemoveFirst())
                return buffer;
        }
    }
    // None free: make one outside the lock.
    char* bytes = new (std::nothrow) char[kSize];
    if (bytes == nullptr)
        return nullptr;
    CRukTmpSprintfBuffer* buffer = new (std::nothrow) CRukTmpSprintfBuffer(bytes);
    if (buffer == nullptr) {
        delete[] bytes;
        return nullptr;
    }
    g_Created.fetch_add(1, std::memory_order_relaxed);
    return buffer;
}

void CRukTmpSprintfBuffer::GiveBack(CRukTmpSprintfBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    {
        CRukCountedMutexHold hold(ScratchMutex());
        if (g_pFreeList == nullptr && !g_Closed)
            g_pFreeList = new (std::nothrow) FreeList();
        if (g_pFreeList != nullptr) {
            g_pFreeList->AddAtBegin(buffer);
            return;
        }
    }
    delete buffer;
}

uint64_t CRukTmpSprintfBuffer::CreatedCount()
{
    return g_Created.load(std::memory_order_relaxed);
}

size_t CRukTmpSprintfBuffer::FreeCount()
{
    CRukCountedMutexHold hold(ScratchMutex());
    return g_pFreeList != nullptr ? g_pFreeList->Count() : 0;
}
