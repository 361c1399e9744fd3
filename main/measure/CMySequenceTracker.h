// CMySequenceTracker: what arrived of one source's numbered datagrams ("Data #k", as the
// senders of this program number them): the range of numbers seen, how many distinct numbers
// arrived, how many arrived again (duplicated) and how many arrived after a higher number
// (out of order). The numbers missing from the range seen are lost: a receiver cannot know of
// numbers before the first or after the last it got.
//
// Each number's arrival is marked in a bitmap that grows with the range, up to kMaxRange
// numbers; a longer stream slides the bitmap along with its highest number. Every figure is
// exact except for arrivals the bitmap cannot place: a number more than kMaxRange above the
// highest one (a jump, not a stream), or one below the part of the range the bitmap still
// holds (a repeat and a late first arrival look the same there). Those are counted apart as
// untracked, and while there are any the figures are incomplete.
//
// A source that starts again (a number no higher than the lowest of its current sequence,
// after at least kRestartPause without a numbered datagram) begins a new sequence; the figures
// add up the sequences, and Restarts() counts them.
//
// No lock: one thread records, another reads only after the recording thread has ended.
#pragma once

#include <cstdint>

class CMySequenceTracker {
public:
    // The most numbers the bitmap covers: 4,194,304 numbers in 512 KiB.
    static const uint64_t kMaxRange = uint64_t(1) << 22;
    // The silence after which a source that starts its numbers again has restarted, in
    // microseconds: twice the senders' interval of half a second.
    static const int64_t kRestartPause = 1000000;
    // The largest number taken: 18 decimal digits.
    static const uint64_t kMaxNumber = 999999999999999999ull;

    // Bytes of the send time that a sized payload carries after the zero byte of its text.
    static const int kSendTimeBytes = 8;

    // Whether data is a numbered payload: "Data #", the number in decimal without leading zeros
    // (at most 18 digits), then nothing, a single zero byte, or a zero byte followed by the send
    // time (kSendTimeBytes bytes: the sender's absolute time in microseconds, most significant
    // byte first) and zero bytes of padding. Its number goes to *number and, when sendTime is
    // given, the send time to *sendTime: 0 when the payload carries none (a time of 0 is none,
    // so that numbered text padded with zero bytes has no send time either).
    static bool ParseNumber(const void* data, int length, uint64_t* number, int64_t* sendTime = nullptr);
    // Writes the numbered payload of number to out and returns its length: "Data #" and the
    // number with its zero byte when size is 0; otherwise that, the send time and zero padding,
    // size bytes in all. size must then be at least MinimumSize(number). Any thread.
    static int MakePayload(char* out, uint64_t number, int size, int64_t sendTime);
    // The smallest sized payload that holds every number up to highest and the send time.
    static int MinimumSize(uint64_t highest);

    CMySequenceTracker();
    ~CMySequenceTracker();
    CMySequenceTracker(const CMySequenceTracker&) = delete;
    CMySequenceTracker& operator=(const CMySequenceTracker&) = delete;

    // Records the arrival of the datagram numbered number at time now (microseconds of any
    // clock that does not go backwards by much; only differences are used).
    void Add(uint64_t number, int64_t now);

    // Whether a number has been counted yet; the observers below are 0 until one has.
    bool IsEmpty() const { return Distinct() == 0; }
    // The lowest and the highest number counted, over every sequence.
    uint64_t Lowest() const { return m_Lowest; }
    uint64_t Highest() const { return m_Highest; }
    // Numbers in the ranges from the lowest to the highest number of each sequence.
    int64_t Expected() const;
    // Distinct numbers that arrived.
    int64_t Distinct() const { return m_Done.m_Distinct + m_Now.m_Distinct; }
    // Numbers of the ranges that did not arrive.
    int64_t Lost() const { return Expected() - Distinct(); }
    // Arrivals of a number that had arrived before in its sequence.
    int64_t Duplicated() const { return m_Done.m_Duplicated + m_Now.m_Duplicated; }
    // First arrivals of a number lower than the highest seen before it in its sequence.
    int64_t OutOfOrder() const { return m_Done.m_OutOfOrder + m_Now.m_OutOfOrder; }
    // Times the source started its numbers again.
    int64_t Restarts() const { return m_Restarts; }
    // Arrivals that could not be placed, and so are in none of the figures above.
    int64_t Untracked() const { return m_Untracked; }

private:
    // The counts of one sequence, or of several added up.
    struct SCounts {
        int64_t m_Expected;
        int64_t m_Distinct;
        int64_t m_Duplicated;
        int64_t m_OutOfOrder;
    };

    // Ends the current sequence: its counts join the finished ones, its marks are cleared.
    void Restart();
    // Counts number as the first of the current sequence; false when there is no memory for
    // the marks.
    bool StartSequence(uint64_t number);
    // Counts number in a current sequence that has numbers already; false when it cannot be
    // placed.
    bool AddToSequence(uint64_t number);
    // Whether the bitmap holds the mark of number (number at most m_SeqHighest).
    bool InBitmap(uint64_t number) const;
    // Sets the mark of number; returns whether it was set already.
    bool TestAndSet(uint64_t number);
    // Makes the bitmap at least needed words long, keeping its marks; false when that is more
    // than kMaxRange numbers or there is no memory.
    bool Grow(uint64_t needed);
    // Moves the highest number up to number, clearing the marks of the words that enter.
    void Advance(uint64_t number);

    // The figures of the finished sequences.
    SCounts m_Done;
    // The current sequence's counts (its m_Expected is unused: it follows from its range).
    SCounts m_Now;
    int64_t m_Restarts;
    int64_t m_Untracked;
    // Lowest and highest number over every sequence.
    uint64_t m_Lowest;
    uint64_t m_Highest;
    // Lowest and highest number of the current sequence; meaningful once it has a number.
    uint64_t m_SeqLowest;
    uint64_t m_SeqHighest;
    // When the last numbered datagram arrived.
    int64_t m_LastArrival;
    // The marks: m_Words words (a power of two), a ring in which the word of numbers
    // 64k..64k+63 is at k % m_Words. It holds the m_Words words up to the highest number's.
    uint64_t* m_pMarks;
    uint64_t m_Words;
};
