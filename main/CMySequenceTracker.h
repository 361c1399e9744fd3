// CMySequenceTracker: what arrived of one source's numbered datagrams ("Data #k", as the
// senders of this program number them): the range of numbers seen, how many distinct numbers
// arrived, how many arrived again (duplicated) and how many arrived after a higher number
// (out of order). The numbers missing from the range seen are lost: a receiver cannot know of
// numbers before the first or after the last it got.
// Exact for numbers that arrive within kWindow numbers of the highest one seen; an older number
// is taken as a new one that arrived out of order. Fixed size, no allocation.
// No lock: one thread records, another reads only after the recording thread has ended.
#pragma once

#include <cstdint>

class CMySequenceTracker {
public:
    // How far behind the highest number a duplicate is still recognised.
    static const uint64_t kWindow = 4096;
    // The largest number taken: 18 decimal digits.
    static const uint64_t kMaxNumber = 999999999999999999ull;

    // Whether data is a numbered payload: "Data #", the number in decimal without leading zeros
    // (at most 18 digits), then nothing or a single zero byte. Its number goes to *number.
    static bool ParseNumber(const void* data, int length, uint64_t* number);

    CMySequenceTracker();
    // Records the arrival of the datagram numbered number.
    void Add(uint64_t number);

    // Whether a number has arrived yet; the other observers are 0 until one has.
    bool IsEmpty() const { return m_Distinct == 0; }
    uint64_t Lowest() const { return m_Lowest; }
    uint64_t Highest() const { return m_Highest; }
    // Numbers in the range from the lowest to the highest seen.
    int64_t Expected() const { return m_Distinct == 0 ? 0 : int64_t(m_Highest - m_Lowest) + 1; }
    // Distinct numbers that arrived.
    int64_t Distinct() const { return m_Distinct; }
    // Numbers of the range that did not arrive.
    int64_t Lost() const;
    // Arrivals of a number that had arrived before.
    int64_t Duplicated() const { return m_Duplicated; }
    // First arrivals of a number lower than the highest seen before it.
    int64_t OutOfOrder() const { return m_OutOfOrder; }

private:
    // Whether number has arrived, for numbers in the window; marks it.
    bool TestAndSet(uint64_t number);
    // Forgets the marks of the numbers after the old highest up to the new one.
    void Advance(uint64_t highest);

    uint64_t m_Lowest;
    uint64_t m_Highest;
    int64_t m_Distinct;
    int64_t m_Duplicated;
    int64_t m_OutOfOrder;
    // One bit per number from m_Highest - kWindow + 1 to m_Highest, at bit (number % kWindow).
    uint64_t m_Seen[kWindow / 64];
};
