#include "text/CRukReference.h"

int32_t CRukReference::AddRef()
{
    // Taking a new reference needs no ordering: the caller already holds one.
    return m_Refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CRukReference::Release()
{
    // Release ordering publishes this holder's writes; the last holder acquires them all before
    // the body is destroyed.
    int32_t before = m_Refs.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        delete this;
        return 0;
    }
    return before - 1;
}

CRukReference::~CRukReference() = default;
