// CRukPtr<T>: a growable array of plain elements (values or pointers: nothing is constructed or
// destroyed per element, and new elements are not initialised) with a chosen reaction to
// allocation failure. CRukPtrAE<T> adds GetAt, which grows the array to reach an index.
// No lock: the owner serialises every use.
//
// Failure mode: greater than 0, a failed allocation throws the text "Memory allocation error"
// (as a const char*); 0, it throws only when g_ThrowOnAllocError is set; less than 0, it never
// throws. A failed array has count 0 and IsValid() false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

// Process-wide switch, false at start: when set, failures of the growable containers in failure
// mode 0 (and corrupted hash chains) throw RukAllocErrorText. Set before threads start.
extern bool g_ThrowOnAllocError;

// The text thrown (as a const char*) for allocation failures of the growable containers.
extern const char* const RukAllocErrorText;

template <class T>
class CRukPtr {
    static_assert(std::is_trivially_copyable<T>::value, "CRukPtr holds plain values only");

public:
    // Allocates n elements (uninitialised).
    explicit CRukPtr(uint64_t n = 0, int32_t failMode = 0)
        : m_pData(nullptr), m_Count(n), m_Requested(n), m_FailMode(failMode)
    {
        Allocate(n);
    }

    virtual ~CRukPtr() { Free(m_pData); }

    CRukPtr(const CRukPtr&) = delete;
    CRukPtr& operator=(const CRukPtr&) = delete;

    // True when the elements are present or none were asked for; false after a failed
    // allocation (whose count is 0 while the requested count is not).
    virtual bool IsValid() const { return m_pData != nullptr || (m_Count == 0 && m_Requested == 0); }

    // Rebuilds the array with n elements, keeping the first min(count, n); the array then has
    // the new array's count, requested size and failure mode (0). Returns 1, or 0 with the array
    // unchanged when the new one cannot be built.
    virtual int Resize(uint64_t n)
    {
        CRukPtr fresh(n, 0);
        if (!fresh.IsValid())
            return 0;
        uint64_t keep = n < m_Count ? n : m_Count;
        if (keep)
            std::memcpy(fresh.m_pData, m_pData, keep * sizeof(T));
        TakeOver(fresh);
        return 1;
    }

    // The elements; null when none were allocated. Owner's thread.
    T* Data() const { return m_pData; }
    // Number of elements allocated.
    uint64_t Count() const { return m_Count; }
    // Number asked for when the array was last built; differs from Count after a failure.
    uint64_t Requested() const { return m_Requested; }
    int32_t FailMode() const { return m_FailMode; }

    T& operator[](size_t i) { return m_pData[i]; }
    const T& operator[](size_t i) const { return m_pData[i]; }

protected:
    // Builds the element array for n elements; on failure applies the failure mode.
    void Allocate(uint64_t n)
    {
        if (n == 0)
            return;
        if (n > SIZE_MAX / sizeof(T))
            return;  // the size cannot even be expressed: data stays null, IsValid() is false
        // The raw array allocation: a request beyond what the allocator accepts fails as null
        // instead of throwing from the new-expression's own size check.
        m_pData = static_cast<T*>(::operator new[](static_cast<size_t>(n) * sizeof(T), std::nothrow));
        if (m_pData == nullptr) {
            m_Count = 0;
            if (m_FailMode > 0 || (m_FailMode == 0 && g_ThrowOnAllocError))
                throw RukAllocErrorText;
        }
    }

    // Takes over another array's elements, count, requested size and failure mode; the other is
    // left empty.
    void TakeOver(CRukPtr& other)
    {
        Free(m_pData);
        m_pData = other.m_pData;
        m_Count = other.m_Count;
        m_Requested = other.m_Requested;
        m_FailMode = other.m_FailMode;
        other.m_pData = nullptr;
        other.m_Count = 0;
        other.m_Requested = 0;
    }

    static void Free(T* data) { ::operator delete[](data); }

    // The elements, allocated with array new; owned.
    T* m_pData;
    // Elements allocated (0 after a failed allocation).
    uint64_t m_Count;
    // Elements asked for when the array was built.
    uint64_t m_Requested;
    // Reaction to a failed allocation, see above.
    int32_t m_FailMode;
};

template <class T>
class CRukPtrAE : public CRukPtr<T> {
public:
    explicit CRukPtrAE(uint64_t n = 0, int32_t failMode = 0) : CRukPtr<T>(n, failMode) {}

    // Element i; when i is not below the count the array first grows to max(2 x count, i + 1)
    // elements (same failure mode). If that fails the array is unchanged and a process-wide
    // dummy element is returned instead.
    T& GetAt(uint64_t i)
    {
        if (i < this->m_Count)
            return this->m_pData[i];
        if (i == UINT64_MAX || this->m_Count > UINT64_MAX / 2)
            return Dummy();  // no element count can reach that index
        uint64_t grown = 2 * this->m_Count;
        if (grown < i + 1)
            grown = i + 1;
        CRukPtr<T> fresh(grown, this->m_FailMode);
        if (!fresh.IsValid())
            return Dummy();
        for (uint64_t k = 0; k < this->m_Count; ++k)
            fresh[k] = this->m_pData[k];
        this->TakeOver(fresh);
        return this->m_pData[i];
    }

    // The element handed out when growth fails; shared by every array of this element type.
    static T& Dummy()
    {
        static T s_Dummy;
        return s_Dummy;
    }
};
