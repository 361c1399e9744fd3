// Loss, duplicates and reordering of numbered datagrams.
#include "CMySequenceTracker.h"

#include <cstring>

namespace {
const char kPrefix[] = "Data #";
const int kPrefixLength = 6;
const int kMaxDigits = 18;
}  // namespace

bool CMySequenceTracker::ParseNumber(const void* data, int length, uint64_t* number)
{
    const char* text = static_cast<const char*>(data);
    if (length > 0 && text[length - 1] == 0)
        --length;  // the terminating zero the senders send
    const int digits = length - kPrefixLength;
    if (digits < 1 || digits > kMaxDigits || memcmp(text, kPrefix, kPrefixLength) != 0)
        return false;
    if (digits > 1 && text[kPrefixLength] == '0')
        return false;
    uint64_t value = 0;
    for (int i = kPrefixLength; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + uint64_t(text[i] - '0');
    }
    *number = value;
    return true;
}

CMySequenceTracker::CMySequenceTracker() : m_Lowest(0), m_Highest(0), m_Distinct(0), m_Duplicated(0), m_OutOfOrder(0)
{
    memset(m_Seen, 0, sizeof m_Seen);
}

bool CMySequenceTracker::TestAndSet(uint64_t number)
{
    uint64_t& word = m_Seen[(number % kWindow) / 64];
    const uint64_t bit = uint64_t(1) << (number % 64);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return seen;
}

void CMySequenceTracker::Advance(uint64_t highest)
{
    if (highest - m_Highest >= kWindow) {
        memset(m_Seen, 0, sizeof m_Seen);
    } else {
        for (uint64_t n = m_Highest + 1; n <= highest; ++n)
            m_Seen[(n % kWindow) / 64] &= ~(uint64_t(1) << (n % 64));
    }
    m_Highest = highest;
}

void CMySequenceTracker::Add(uint64_t number)
{
    if (m_Distinct == 0) {
        m_Lowest = m_Highest = number;
        TestAndSet(number);
        m_Distinct = 1;
        return;
    }
    if (number > m_Highest) {
        Advance(number);
        TestAndSet(number);
        ++m_Distinct;
        return;
    }
    if (m_Highest - number < kWindow) {
        // Within the window the marks tell a repeat from a late first arrival. Marks of numbers
        // below the lowest seen are clear, so a late number below it counts as new.
        if (TestAndSet(number)) {
            ++m_Duplicated;
            return;
        }
    }
    ++m_Distinct;
    ++m_OutOfOrder;
    if (number < m_Lowest)
        m_Lowest = number;
}

int64_t CMySequenceTracker::Lost() const
{
    const int64_t lost = Expected() - m_Distinct;
    // Only numbers older than the window, taken as new though they may repeat, can make the
    // count of distinct numbers pass the range.
    return lost > 0 ? lost : 0;
}
