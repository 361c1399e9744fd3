// CRukReference: the reference count at the base of every shared body of the library (string,
// error and file bodies). Handles share a body by AddRef and give it up by Release; the last
// Release destroys the body through its virtual destructor.
#pragma once

#include <atomic>
#include <cstdint>

class CRukReference {
public:
    // A new body starts with one reference, owned by its creator.
    CRukReference() : m_Refs(1) {}
    CRukReference(const CRukReference&) = delete;
    CRukReference& operator=(const CRukReference&) = delete;

    // Adds one reference and returns the new count. Any thread.
    virtual int32_t AddRef();
    // Drops one reference. When it was the last one the body destroys itself and 0 is returned;
    // otherwise the new count is returned. Any thread.
    virtual int32_t Release();
    virtual ~CRukReference();

    // The current count; a snapshot, exact only while the caller holds the sole reference.
    int32_t RefCount() const { return m_Refs.load(std::memory_order_acquire); }

private:
    // Number of holders of this body. Changed atomically from any thread.
    std::atomic<int32_t> m_Refs;
};
