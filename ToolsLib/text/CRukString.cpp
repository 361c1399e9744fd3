// CRukString: construction, sharing, access, substrings and in-place changes.
// The body pool is in CRukStringPool.cpp, the UTF-8/UTF-16 conversions in CRukStringWide.cpp.
#include "text/CRukString.h"

#include "text/CRukStringPool.h"

#include <cstring>
#include <new>

// ---- Bodies -----------------------------------------------------------------------------------

namespace {

// Takes a body from the pool with room for length bytes and the 8 zero bytes after them; the
// data bytes themselves are left for the caller to fill. Null when the pool has no body left.
CRukString::CRukStringImp* AllocateBody(int32_t length)
{
    if (length < 0 || length > CRukString::kMaxLength)
        return nullptr;
    void* place = CRukStringPool::TakeBody();
    if (place == nullptr)
        return nullptr;
    char* data;
    try {
        data = new char[size_t(length) + 8];
    } catch (...) {
        // The body never came to life: hand its memory straight back.
        CRukStringPool::GiveBody(place);
        throw;
    }
    std::memset(data + length, 0, 8);
    CRukString::CRukStringImp* imp = CRukString::CRukStringImp::Construct(place);
    imp->m_pData = data;
    imp->m_Length = length;
    return imp;
}

}  // namespace

CRukString::CRukStringImp* CRukString::CRukStringImp::Construct(void* place)
{
    return new (place) CRukStringImp();
}

CRukString::CRukStringImp* CRukString::CRukStringImp::Create(const void* bytes, int32_t length)
{
    CRukStringImp* imp = AllocateBody(length);
    if (imp == nullptr)
        return nullptr;
    if (bytes != nullptr)
        std::memcpy(imp->m_pData, bytes, size_t(length));
    else
        std::memset(imp->m_pData, 0, size_t(length));
    return imp;
}

CRukString::CRukStringImp* CRukString::CRukStringImp::CreateBorrowed(const void* bytes, int32_t length)
{
    if (bytes == nullptr || length < 0 || length > kMaxLength)
        return nullptr;
    void* place = CRukStringPool::TakeBody();
    if (place == nullptr)
        return nullptr;
    CRukStringImp* imp = Construct(place);
    imp->m_pData = static_cast<char*>(const_cast<void*>(bytes));
    imp->m_Length = length;
    imp->m_Flags.store(eBorrowed, std::memory_order_relaxed);
    return imp;
}

CRukString::CRukStringImp::~CRukStringImp()
{
    if ((m_Flags.load(std::memory_order_relaxed) & eBorrowed) == 0)
        delete[] m_pData;
    delete[] m_pSpareBuffer;
    if (m_pOwner != nullptr)
        m_pOwner->Release();
}

void CRukString::CRukStringImp::operator delete(void* body) noexcept
{
    CRukStringPool::GiveBody(body);
}

// ---- Construction and sharing -------------------------------------------------------------

CRukString::CRukString(const char* text)
{
    if (text == nullptr)
        return;
    size_t length = std::strlen(text);
    if (length > size_t(kMaxLength))
        return;
    m_pImp = CRukStringImp::Create(text, int32_t(length));
}

CRukString::CRukString(const char* bytes, int32_t length)
{
    if (length > 0)
        m_pImp = CRukStringImp::Create(bytes, length);
}

CRukString::CRukString(int32_t length)
{
    if (length > 0)
        m_pImp = CRukStringImp::Create(nullptr, length);
}

CRukString::CRukString(const CRukString& other) : m_pImp(other.m_pImp)
{
    if (m_pImp != nullptr)
        m_pImp->AddRef();
}

CRukString& CRukString::operator=(const CRukString& other)
{
    // AddRef before Release, so that assigning a string to itself keeps its body.
    CRukStringImp* old = m_pImp;
    m_pImp = other.m_pImp;
    if (m_pImp != nullptr)
        m_pImp->AddRef();
    if (old != nullptr)
        old->Release();
    return *this;
}

CRukString& CRukString::operator=(CRukString&& other) noexcept
{
    if (this != &other) {
        CRukStringImp* old = m_pImp;
        m_pImp = other.m_pImp;
        other.m_pImp = nullptr;
        if (old != nullptr)
            old->Release();
    }
    return *this;
}

CRukString::~CRukString()
{
    if (m_pImp != nullptr)
        m_pImp->Release();
}

// ---- Access -----------------------------------------------------------------------------------

const char* CRukString::Text() const
{
    return m_pImp != nullptr ? m_pImp->m_pData : "";
}

bool CRukString::IsEqual(const CRukString& other) const
{
    int32_t length = Length();
    if (length != other.Length())
        return false;
    if (length == 0 || m_pImp == other.m_pImp)
        return true;
    return std::memcmp(m_pImp->m_pData, other.m_pImp->m_pData, size_t(length)) == 0;
}

uint32_t CRukString::Hash() const
{
    if (m_pImp == nullptr)
        return 0;
    if (m_pImp->m_Flags.load(std::memory_order_acquire) & CRukStringImp::eHashValid)
        return m_pImp->m_Hash.load(std::memory_order_relaxed);

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(m_pImp->m_pData);
    int32_t length = m_pImp->m_Length;
    uint32_t hash = 0;
    if (length <= 4) {
        for (int32_t i = 0; i < length; ++i)
            hash |= uint32_t(bytes[i]) << (8 * i);
    } else {
        for (int32_t i = 0; i < length; ++i)
            hash = ((hash << 7) | (hash >> 25)) ^ bytes[i];
    }
    // Several holders may cache the same value at once; the flag is set after the value.
    m_pImp->m_Hash.store(hash, std::memory_order_relaxed);
    m_pImp->m_Flags.fetch_or(CRukStringImp::eHashValid, std::memory_order_release);
    return hash;
}

// ---- Substrings and joining ---------------------------------------------------------------

CRukString CRukString::Right(int32_t n) const
{
    int32_t length = Length();
    if (n >= length)
        return *this;
    if (n <= 0)
        return CRukString();
    return CRukString(CRukStringImp::Create(m_pImp->m_pData + (length - n), n));
}

CRukString CRukString::Mid(int32_t pos, int32_t count) const
{
    int32_t length = Length();
    if (pos < 0) {
        int64_t reduced = int64_t(count) + pos;
        count = reduced < 0 ? 0 : int32_t(reduced);
        pos = 0;
    }
    if (pos >= length || count == 0)
        return CRukString();
    if (count < 0 || int64_t(pos) + count >= length)
        return Right(length - pos);
    return CRukString(CRukStringImp::Create(m_pImp->m_pData + pos, count));
}

CRukString operator+(const CRukString& a, const CRukString& b)
{
    if (a.Length() == 0)
        return b;
    if (b.Length() == 0)
        return a;
    int64_t total = int64_t(a.Length()) + b.Length();
    if (total > CRukString::kMaxLength)
        return CRukString();
    // A zero-filled string of the joined length, filled in place: it is not shared yet.
    CRukString joined{int32_t(total)};
    char* data = joined.GetWritableData();
    if (data == nullptr)
        return CRukString();
    std::memcpy(data, a.Text(), size_t(a.Length()));
    std::memcpy(data + a.Length(), b.Text(), size_t(b.Length()));
    return joined;
}

int32_t CRukString::Find(int32_t from, const char* text, int32_t textLength) const
{
    if (text == nullptr || from < 0)
        return -1;
    int32_t length = Length();
    if (textLength == -1) {
        size_t textSize = std::strlen(text);
        if (textSize > size_t(length))
            return -1;
        textLength = int32_t(textSize);
    }
    if (textLength <= 0 || int64_t(from) + textLength > length)
        return -1;

    // A window of textLength bytes slides over the data keeping the sum of its bytes; the bytes
    // are compared only where that sum matches the searched bytes' sum.
    const signed char* data = reinterpret_cast<const signed char*>(m_pImp->m_pData);
    const signed char* wanted = reinterpret_cast<const signed char*>(text);
    int64_t wantedSum = 0;
    int64_t windowSum = 0;
    for (int32_t i = 0; i < textLength; ++i) {
        wantedSum += wanted[i];
        windowSum += data[from + i];
    }
    int32_t last = length - textLength;
    for (int32_t i = from;; ++i) {
        if (windowSum == wantedSum && std::memcmp(data + i, wanted, size_t(textLength)) == 0)
            return i;
        if (i == last)
            return -1;
        windowSum += data[i + textLength] - data[i];
    }
}

// ---- In-place changes -----------------------------------------------------------------------

bool CRukString::MakeUnique()
{
    if (m_pImp == nullptr)
        return false;
    bool borrowed = (m_pImp->m_Flags.load(std::memory_order_relaxed) & CRukStringImp::eBorrowed) != 0;
    // A count of 1 means no other handle exists that could take a new reference meanwhile.
    if (!borrowed && m_pImp->RefCount() == 1)
        return true;
    CRukStringImp* copy = CRukStringImp::Create(m_pImp->m_pData, m_pImp->m_Length);
    if (copy == nullptr)
        return false;
    m_pImp->Release();
    m_pImp = copy;
    return true;
}

int32_t CRukString::ToBackslashes()
{
    if (m_pImp == nullptr)
        return 0;
    int32_t replaced = 0;
    for (int32_t i = 0; i < m_pImp->m_Length; ++i) {
        if (m_pImp->m_pData[i] != '/')
            continue;
        if (replaced == 0) {
            // Copy-on-write before the first change; without a writable body nothing changes.
            if (!MakeUnique())
                return 0;
            m_pImp->m_Flags.fetch_and(~CRukStringImp::eHashValid, std::memory_order_relaxed);
        }
        m_pImp->m_pData[i] = '\\';
        ++replaced;
    }
    return replaced;
}

char* CRukString::GetWritableData()
{
    if (!MakeUnique())
        return nullptr;
    m_pImp->m_Flags.fetch_and(~CRukStringImp::eHashValid, std::memory_order_relaxed);
    return m_pImp->m_pData;
}

void CRukString::Truncate(int32_t n)
{
    if (n <= 0) {
        *this = CRukString();
        return;
    }
    if (n >= Length())
        return;
    char* data = GetWritableData();
    if (data == nullptr)
        return;
    // The allocation holds the old length plus 8, so the new terminator fits.
    std::memset(data + n, 0, 8);
    m_pImp->m_Length = n;
}
