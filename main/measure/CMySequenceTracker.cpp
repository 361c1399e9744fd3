// Loss, duplicates and reordering of numbered datagrams.
#include "measure/CMySequenceTracker.h"

#include <cstring>
#include <new>

namespace {
const char kPrefix[] = "Data #";
const int kPrefixLength = 6;
const int kMaxDigits = 18;
// Numbers per word of marks.
const uint64_t kWordBits = 64;
// Words the bitmap starts with (4,096 numbers), and the most it grows to.
const uint64_t kInitialWords = 64;
const uint64_t kMaxWords = CMySequenceTracker::kMaxRange / kWordBits;
}  // namespace

bool CMySequenceTracker::ParseNumber(const void* data, int length, uint64_t* number, int64_t* sendTime)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (length <= kPrefixLength || memcmp(bytes, kPrefix, kPrefixLength) != 0)
        return false;
    int end = kPrefixLength;
    uint64_t value = 0;
    while (end < length && bytes[end] >= '0' && bytes[end] <= '9' && end - kPrefixLength < kMaxDigits + 1)
        value = value * 10 + uint64_t(bytes[end++] - '0');
    const int digits = end - kPrefixLength;
    if (digits < 1 || digits > kMaxDigits || (digits > 1 && bytes[kPrefixLength] == '0'))
        return false;
    // After the number: nothing, its zero byte, or its zero byte, the send time and padding.
    int64_t time = 0;
    const int rest = length - end;
    if (rest > 1) {
        if (bytes[end] != 0 || rest - 1 < kSendTimeBytes)
            return false;
        const int padding = end + 1 + kSendTimeBytes;
        for (int i = padding; i < length; ++i) {
            if (bytes[i] != 0)
                return false;
        }
        uint64_t stamp = 0;
        for (int i = end + 1; i < padding; ++i)
            stamp = stamp << 8 | bytes[i];
        time = int64_t(stamp & (uint64_t(INT64_MAX)));
    } else if (rest == 1 && bytes[end] != 0) {
        return false;
    }
    *number = value;
    if (sendTime != nullptr)
        *sendTime = time;
    return true;
}

int CMySequenceTracker::MakePayload(char* out, uint64_t number, int size, int64_t sendTime)
{
    memcpy(out, kPrefix, kPrefixLength);
    char digits[kMaxDigits + 2];
    int count = 0;
    do {
        digits[count++] = char('0' + number % 10);
        number /= 10;
    } while (number != 0);
    int at = kPrefixLength;
    while (count > 0)
        out[at++] = digits[--count];
    out[at++] = 0;
    if (size == 0)
        return at;
    for (int shift = 8 * (kSendTimeBytes - 1); shift >= 0; shift -= 8)
        out[at++] = char(uint64_t(sendTime) >> shift);
    memset(out + at, 0, size_t(size - at));
    return size;
}

int CMySequenceTracker::MinimumSize(uint64_t highest)
{
    int digits = 1;
    for (; highest >= 10; highest /= 10)
        ++digits;
    return kPrefixLength + digits + 1 + kSendTimeBytes;
}

CMySequenceTracker::CMySequenceTracker()
    : m_Done{0, 0, 0, 0},
      m_Now{0, 0, 0, 0},
      m_Restarts(0),
      m_Untracked(0),
      m_Lowest(0),
      m_Highest(0),
      m_SeqLowest(0),
      m_SeqHighest(0),
      m_LastArrival(0),
      m_pMarks(nullptr),
      m_Words(0)
{
}

CMySequenceTracker::~CMySequenceTracker()
{
    delete[] m_pMarks;
}

int64_t CMySequenceTracker::Expected() const
{
    const int64_t current = m_Now.m_Distinct > 0 ? int64_t(m_SeqHighest - m_SeqLowest) + 1 : 0;
    return m_Done.m_Expected + current;
}

void CMySequenceTracker::Add(uint64_t number, int64_t now)
{
    // A sender that is started again begins at its first number once more, after the silence
    // between the two runs; a late datagram of a running sender comes amid its others.
    if (m_Now.m_Distinct > 0 && number <= m_SeqLowest && now - m_LastArrival >= kRestartPause)
        Restart();
    m_LastArrival = now;
    const bool first = Distinct() == 0;
    if (!(m_Now.m_Distinct == 0 ? StartSequence(number) : AddToSequence(number))) {
        ++m_Untracked;
        return;
    }
    if (first || number < m_Lowest)
        m_Lowest = number;
    if (first || number > m_Highest)
        m_Highest = number;
}

bool CMySequenceTracker::StartSequence(uint64_t number)
{
    if (m_pMarks == nullptr) {
        m_pMarks = new (std::nothrow) uint64_t[kInitialWords]();
        if (m_pMarks == nullptr)
            return false;
        m_Words = kInitialWords;
    }
    m_SeqLowest = m_SeqHighest = number;
    TestAndSet(number);
    m_Now.m_Distinct = 1;
    return true;
}

bool CMySequenceTracker::AddToSequence(uint64_t number)
{
    if (number > m_SeqHighest) {
        // A stream moves its highest number up a little at a time; a number a whole bitmap
        // beyond it belongs to no stream seen here and would otherwise count as a vast loss.
        if (number - m_SeqHighest >= kMaxRange)
            return false;
        // The bitmap grows to keep every number from the lowest; at its cap the oldest words
        // give way as the highest number moves on. Below the cap only words below the lowest
        // number, where nothing has arrived, ever leave it.
        const uint64_t span = number / kWordBits - m_SeqLowest / kWordBits + 1;
        if (!Grow(span < kMaxWords ? span : kMaxWords))
            return false;  // no memory
        Advance(number);
        TestAndSet(number);
        ++m_Now.m_Distinct;
        return true;
    }
    if (!InBitmap(number)) {
        // Below the lowest number nothing has arrived, so a number there is new wherever it
        // lies. Between the lowest and the bitmap the marks are gone: a repeat and a late first
        // arrival cannot be told apart.
        if (number >= m_SeqLowest || !Grow(m_SeqHighest / kWordBits - number / kWordBits + 1))
            return false;
    }
    if (number < m_SeqLowest)
        m_SeqLowest = number;
    if (TestAndSet(number)) {
        ++m_Now.m_Duplicated;
    } else {
        ++m_Now.m_Distinct;
        ++m_Now.m_OutOfOrder;
    }
    return true;
}

void CMySequenceTracker::Restart()
{
    m_Done.m_Expected = Expected();
    m_Done.m_Distinct += m_Now.m_Distinct;
    m_Done.m_Duplicated += m_Now.m_Duplicated;
    m_Done.m_OutOfOrder += m_Now.m_OutOfOrder;
    m_Now = SCounts{0, 0, 0, 0};
    memset(m_pMarks, 0, m_Words * sizeof(uint64_t));
    ++m_Restarts;
}

bool CMySequenceTracker::InBitmap(uint64_t number) const
{
    return number / kWordBits + m_Words > m_SeqHighest / kWordBits;
}

bool CMySequenceTracker::TestAndSet(uint64_t number)
{
    uint64_t& word = m_pMarks[(number / kWordBits) & (m_Words - 1)];
    const uint64_t bit = uint64_t(1) << (number % kWordBits);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

bool CMySequenceTracker::Grow(uint64_t needed)
{
    if (needed <= m_Words)
        return true;
    if (needed > kMaxWords)
        return false;
    uint64_t words = m_Words;
    while (words < needed)
        words *= 2;
    uint64_t* marks = new (std::nothrow) uint64_t[words]();
    if (marks == nullptr)
        return false;
    // The word of numbers 64k..64k+63 moves from k % m_Words to k % words.
    const uint64_t top = m_SeqHighest / kWordBits;
    for (uint64_t i = 0; i < m_Words && i <= top; ++i)
        marks[(top - i) & (words - 1)] = m_pMarks[(top - i) & (m_Words - 1)];
    delete[] m_pMarks;
    m_pMarks = marks;
    m_Words = words;
    return true;
}

void CMySequenceTracker::Advance(uint64_t number)
{
    const uint64_t oldTop = m_SeqHighest / kWordBits;
    const uint64_t newTop = number / kWordBits;
    if (newTop - oldTop >= m_Words) {
        memset(m_pMarks, 0, m_Words * sizeof(uint64_t));
    } else {
        // The words that enter at the top take the places of the oldest ones.
        for (uint64_t k = oldTop + 1; k <= newTop; ++k)
            m_pMarks[k & (m_Words - 1)] = 0;
    }
    m_SeqHighest = number;
}
