// CRukString: the library's reference-counted byte string, UTF-8 by convention, which also carries
// UTF-16 text (two bytes a unit, little-endian) between the conversion operations.
// A string is one pointer to a shared body; copies share it (one atomic increment), and the few
// operations that write into a string copy a shared body first. Bodies come from a process-wide
// pool; every owned body keeps eight zero bytes after its data, so its text is terminated for
// 8-bit and 16-bit readers alike. A null body is the empty string.
// Thread rules: strings sharing a body may be used and released on different threads; one
// CRukString object must not be assigned on one thread while another thread reads it.
#pragma once

#include "text/CRukReference.h"

#include "plat_types.h"

#include <cstddef>
#include <cstdint>

class CRukString {
public:
    // The largest byte count a body may hold: the data and its 8 zero bytes fit a signed 32-bit size.
    static const int32_t kMaxLength = 2147483639;

    // The shared body: the bytes, their length and the cached hash. Taken from and given back to
    // the process-wide body pool.
    class CRukStringImp : public CRukReference {
    public:
        // Flag bit 0: the data belong to someone else and are not freed with the body.
        static const uint32_t eBorrowed = 0x1;
        // Flag bit 1: the hash field holds the hash of the current data.
        static const uint32_t eHashValid = 0x2;

        // Takes a body from the pool and fills it with length bytes copied from bytes (zero bytes
        // when bytes is null), followed by 8 zero bytes. Returns null when length is not in
        // 0..kMaxLength or when the pool has no body left; a failed data allocation throws
        // std::bad_alloc after giving the body back. Any thread.
        static CRukStringImp* Create(const void* bytes, int32_t length);
        // Takes a body from the pool pointing at the caller's bytes without copying them
        // (borrowed). Returns null when the pool has no body left. Any thread.
        static CRukStringImp* CreateBorrowed(const void* bytes, int32_t length);
        // Builds an empty body (no data yet) in memory taken from the pool.
        static CRukStringImp* Construct(void* place);

        // The bytes; never null in a live body. Read by any thread holding a reference; written
        // only by the sole holder.
        char* m_pData = nullptr;
        // Number of data bytes, 0..kMaxLength.
        int32_t m_Length = 0;
        // eBorrowed and eHashValid. Atomic because the hash may be cached by any holder.
        std::atomic<uint32_t> m_Flags{0};
        // Keeps borrowed data alive; released with the body when set.
        CRukReference* m_pOwner = nullptr;
        // Freed with the body when set.
        char* m_pSpareBuffer = nullptr;
        // Always zero.
        uint32_t m_Reserved = 0;
        // The cached hash, valid when eHashValid is set. Atomic for the same reason as the flags.
        std::atomic<uint32_t> m_Hash{0};

        // Frees the data (unless borrowed), the spare buffer and the owner's reference.
        ~CRukStringImp() override;

        // Bodies live in the pool: destroying one gives its memory back there.
        static void* operator new(size_t, void* place) noexcept { return place; }
        static void operator delete(void* body, void*) noexcept {}
        static void operator delete(void* body) noexcept;

    private:
        CRukStringImp() = default;
    };

    // The empty string (no body).
    CRukString() = default;
    // A copy of the bytes before the NUL; null gives the empty string, "" a body of length 0.
    // Texts longer than kMaxLength give the empty string.
    CRukString(const char* text);
    // A copy of length bytes (zero bytes when bytes is null); length 0 or less gives empty.
    CRukString(const char* bytes, int32_t length);
    // length zero bytes; 0 or less gives empty.
    explicit CRukString(int32_t length);
    // Shares the other string's body.
    CRukString(const CRukString& other);
    // Takes over the other string's body and leaves it empty; costs nothing.
    CRukString(CRukString&& other) noexcept : m_pImp(other.m_pImp) { other.m_pImp = nullptr; }
    CRukString& operator=(const CRukString& other);
    CRukString& operator=(CRukString&& other) noexcept;
    ~CRukString();

    // The data as a NUL-terminated text; "" for the empty string.
    const char* Text() const;
    // The byte count; 0 for the empty string.
    int32_t Length() const { return m_pImp != nullptr ? m_pImp->m_Length : 0; }
    // Whether the string has no bytes (with or without a body).
    bool IsEmpty() const { return Length() == 0; }
    // Equal lengths and equal bytes; every empty string equals every other.
    bool IsEqual(const CRukString& other) const;
    bool operator==(const CRukString& other) const { return IsEqual(other); }
    bool operator!=(const CRukString& other) const { return !IsEqual(other); }
    // Up to 4 bytes: their little-endian value; longer: rotate left by 7 and XOR each byte.
    // Cached in the body. 0 for the empty string.
    uint32_t Hash() const;

    // The last n bytes: the whole string (shared) when n >= Length(), empty when n <= 0.
    CRukString Right(int32_t n) const;
    // count bytes from pos. A negative pos moves to 0 and shortens count by as much (not below 0);
    // a negative count, or one reaching the end, means up to the end.
    CRukString Mid(int32_t pos, int32_t count) const;
    // Index of the first occurrence of textLength bytes of text at or after from, or -1.
    // textLength -1 means the length of the NUL-terminated text.
    int32_t Find(int32_t from, const char* text, int32_t textLength = -1) const;

    // Replaces every '/' by '\\' and returns how many were replaced; a shared or borrowed body
    // is copied before the first change.
    int32_t ToBackslashes();
    // The data of a body that this string alone owns, for writing in place: a shared or borrowed
    // body is copied first, and the cached hash is dropped. Null for the empty string.
    char* GetWritableData();
    // Shortens the string to n bytes in place (0 <= n < Length()), copying a shared body first;
    // n 0 or less gives the empty string. The bytes after the new end are zeroed.
    void Truncate(int32_t n);

    // UTF-16 units (little-endian, two bytes each) to UTF-8, unit by unit; surrogates are encoded
    // one by one as three-byte sequences. An odd byte length gives the empty string.
    static CRukString WideToUtf8(CRukString wide);
    // UTF-8 to UTF-16 units held as bytes: two- and three-byte sequences decode to one unit, a
    // four-byte sequence to '_', any other byte to the unit of its value.
    static CRukString Utf8ToWide(CRukString utf8);
    // UTF-16 units to the ANSI code page of the system (one trailing NUL unit dropped); any
    // failure gives the empty string.
    static CRukString WideToAnsi(CRukString wide);
    // A string over count UTF-16 units at units (count < 0: up to the first NUL unit). With borrow
    // the body points at the caller's buffer, which must outlive the string; otherwise the units
    // are copied. A null pointer or no units give the empty string.
    static CRukString FromWide(const WCHAR* units, int32_t count, bool borrow);

    // Formats with the library formatter (see text/RukFormat.h) into this string, replacing its
    // previous value. Returns this string.
    CRukString& Format(const char* format, ...);
    // Formats with the library formatter into a new string.
    static CRukString Formatted(const char* format, ...);

    // The body, or null for the empty string (for the pool and for tests).
    CRukStringImp* GetImp() const { return m_pImp; }
    // Whether this string and other share one body.
    bool SharesBodyWith(const CRukString& other) const { return m_pImp != nullptr && m_pImp == other.m_pImp; }

    // A snapshot of the process-wide body pool, for tests: bodies handed out and blocks held
    // (both 0 while the pool does not exist).
    struct PoolStats {
        int64_t bodiesInUse;
        int32_t blocks;
    };
    static PoolStats GetPoolStats();

private:
    // Takes over a body that the caller created (its one reference).
    explicit CRukString(CRukStringImp* imp) : m_pImp(imp) {}
    // Makes sure this string alone owns a writable copy of its body.
    bool MakeUnique();

    // The shared body, or null for the empty string. Owned by this handle (one reference).
    CRukStringImp* m_pImp = nullptr;
};

// a's bytes followed by b's; when either is empty the result shares the other's body.
CRukString operator+(const CRukString& a, const CRukString& b);
