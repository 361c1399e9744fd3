// The pieces of the summaries' texts, and the matching of numbered datagrams.
#include "measure/CMySequenceTracker.h"
#include "report/CMySummaryText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string S(const CRukString& text)
{
    return std::string(text.Text(), size_t(text.Length()));
}

TEST(SummaryText, RatesPickTheUnitThatKeepsTheValueBelowAThousand)
{
    struct Case {
        int64_t bytes;
        int64_t microseconds;
        const char* expected;
    };
    const Case cases[] = {
        {0, 1000000, "0.00 B/s"},
        // Below 100 a second with two decimals, rounded to the nearest: 160 bytes over 9.5 s.
        {160, 9500000, "16.84 B/s"},
        {2, 3000000, "0.67 B/s"},
        {99994, 1000000000, "99.99 B/s"},
        {99995, 1000000000, "100 B/s"},
        {9995, 1000000000, "10.00 B/s"},
        {993, 1000000, "993 B/s"},
        {9985, 10000000, "999 B/s"},
        {999, 1000000, "999 B/s"},
        {1000, 1000000, "1.00 KB/s"},
        {520900, 1000000, "520.90 KB/s"},
        // 999.995 KB/s rounds to a thousand and so moves up a unit.
        {999995, 1000000, "1.00 MB/s"},
        {1250000, 1000000, "1.25 MB/s"},
        {3000000, 9000, "333.33 MB/s"},
        {int64_t(5) * 1000 * 1000 * 1000 * 1000, 1000000, "5.00 TB/s"},
        // Past the largest unit the value grows, grouped.
        {int64_t(2000) * 1000 * 1000 * 1000 * 1000, 1000000, "2,000.00 TB/s"},
        // No time at all counts as one microsecond; a negative count as none.
        {1, 0, "1.00 MB/s"},
        {-5, 1000000, "0.00 B/s"},
        // Beyond any real link the value stops growing instead of wrapping around.
        {INT64_MAX, 1000000, "100,000.00 TB/s"},
        {int64_t(1) << 40, 1, "100,000.00 TB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(CMySummaryText::Rate(c.bytes, c.microseconds)), c.expected) << c.bytes << " in " << c.microseconds;
}

TEST(SummaryText, PerSecondRoundsToTheNearestWithDecimalsBelowAHundred)
{
    struct Case {
        int64_t count;
        int64_t microseconds;
        int64_t hundredths;
        const char* text;
    };
    const Case cases[] = {
        // 20 datagrams 500 ms apart (a millisecond more, as a timer gives it): 19 in 9.501 s.
        {19, 9501000, 200, "2.00"},
        {1, 3000000, 33, "0.33"},
        {2, 3000000, 67, "0.67"},
        {0, 1000000, 0, "0.00"},
        {999, 10000000, 9990, "99.90"},
        // 999 in 998.7 ms: 1000.3 a second, whole from 100 on.
        {999, 998700, 100000, "1,000"},
        {1000, 1000000, 100000, "1,000"},
        {1001, 2000000, 50100, "501"},
        {201, 2000000, 10100, "101"},
        {-3, 1000000, 0, "0.00"},
        {5, 0, 500000000, "5,000,000"},
    };
    for (const Case& c : cases) {
        const int64_t value = CMySummaryText::PerSecond(c.count, c.microseconds);
        EXPECT_EQ(value, c.hundredths) << c.count << " in " << c.microseconds;
        EXPECT_EQ(S(CMySummaryText::PerSecondText(value)), c.text) << c.count << " in " << c.microseconds;
    }
}

TEST(SummaryText, BitRatesPickTheUnitThatKeepsTheValueBelowAThousand)
{
    const struct {
        int64_t bits;
        const char* expected;
    } cases[] = {
        {0, "0 bit/s"},
        {-5, "0 bit/s"},
        {999, "999 bit/s"},
        {1000, "1.00 kbit/s"},
        {80000, "80.00 kbit/s"},
        {999994, "999.99 kbit/s"},
        {999995, "1.00 Mbit/s"},
        {412350000, "412.35 Mbit/s"},
        {2230000000, "2.23 Gbit/s"},
        {1000000000000, "1.00 Tbit/s"},
        {1234567000000000, "1,234.57 Tbit/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(CMySummaryText::BitRate(c.bits)), c.expected) << c.bits;
}

TEST(SummaryText, AmountsTimesAndPercentages)
{
    EXPECT_EQ(S(CMySummaryText::Amount(999)), "999 B");
    EXPECT_EQ(S(CMySummaryText::Amount(1234567)), "1.23 MB");
    EXPECT_EQ(S(CMySummaryText::Amount(INT64_MAX)), "100,000.00 TB");
    EXPECT_EQ(S(CMySummaryText::Seconds(2013499)), "2.013");
    EXPECT_EQ(S(CMySummaryText::Seconds(2013500)), "2.014");
    EXPECT_EQ(S(CMySummaryText::Seconds(int64_t(3700) * 1000000)), "3,700.000");
    EXPECT_EQ(S(CMySummaryText::Milliseconds(81)), "0.081");
    EXPECT_EQ(S(CMySummaryText::Milliseconds(1234567)), "1,234.567");
    EXPECT_EQ(S(CMySummaryText::Percent(1, 10)), "10.0");
    EXPECT_EQ(S(CMySummaryText::Percent(1, 3)), "33.3");
    EXPECT_EQ(S(CMySummaryText::Percent(2, 3)), "66.7");
    EXPECT_EQ(S(CMySummaryText::Percent(5, 5)), "100.0");
    EXPECT_EQ(S(CMySummaryText::Percent(3, 0)), "0.0");
    // Halves round up; parts of billions of billions do not overflow.
    EXPECT_EQ(S(CMySummaryText::Percent(1, 2000)), "0.1");
    EXPECT_EQ(S(CMySummaryText::Percent(1, 2001)), "0.0");
    EXPECT_EQ(S(CMySummaryText::Percent(999999999999999979, 1000000000000000000)), "100.0");
    EXPECT_EQ(S(CMySummaryText::Percent(INT64_MAX / 2, INT64_MAX)), "50.0");
    EXPECT_EQ(S(CMySummaryText::Percent(INT64_MAX, INT64_MAX)), "100.0");
    EXPECT_EQ(S(CMySummaryText::Clock(59)), "0:59");
    EXPECT_EQ(S(CMySummaryText::Clock(61)), "1:01");
    EXPECT_EQ(S(CMySummaryText::Clock(3661)), "1:01:01");
    EXPECT_EQ(S(CMySummaryText::Endpoint(0x7F000001u, 7000)), "127.0.0.1:7000");
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(S(CMySummaryText::Endpoint(loopback6, 7000)), "[::1]:7000");
}

// "Data #k", its zero byte, then the send time of 8 bytes (most significant first) and padding.
std::string Sized(const char* text, uint64_t time, const std::string& padding)
{
    std::string payload(text, std::strlen(text) + 1);
    for (int shift = 56; shift >= 0; shift -= 8)
        payload += char(time >> shift);
    return payload + padding;
}

TEST(SequenceTracker, OnlyThePayloadsTheSendersSendAreNumbered)
{
    struct Case {
        std::string payload;
        bool numbered;
        uint64_t number;
        int64_t sendTime;
    };
    const std::string zeros(1000, '\0');
    const Case cases[] = {
        {std::string("Data #0\0", 8), true, 0, 0},
        {"Data #17", true, 17, 0},
        {std::string("Data #999999999999999999\0", 25), true, 999999999999999999ull, 0},
        {"Data #1234567890123456789", false, 0, 0},  // 19 digits
        {"Data #", false, 0, 0},
        {"Data #07", false, 0, 0},
        {"Data #1x", false, 0, 0},
        {"Data # 1", false, 0, 0},
        {"data #1", false, 0, 0},
        {std::string("Data #1\0\0", 9), false, 0, 0},
        {std::string("Data #1\0junk", 12), false, 0, 0},
        {"", false, 0, 0},
        // Sized: the send time, with or without zero padding after it.
        {Sized("Data #5", 0x0006123456789ABCull, ""), true, 5, 0x0006123456789ABC},
        {Sized("Data #42", 1700000000123456ull, zeros), true, 42, 1700000000123456},
        // Numbered text padded with zero bytes carries no send time.
        {Sized("Data #6", 0, zeros), true, 6, 0},
        // Seven bytes after the zero byte are no send time; padding that is not zero is no padding.
        {Sized("Data #5", 1, "").substr(0, 15), false, 0, 0},
        {Sized("Data #5", 1, std::string(20, '\0') + "x"), false, 0, 0},
        {Sized("Data #05", 1, ""), false, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t number = 12345;
        int64_t sendTime = -1;
        EXPECT_EQ(CMySequenceTracker::ParseNumber(c.payload.data(), int(c.payload.size()), &number, &sendTime),
                  c.numbered)
            << c.payload;
        if (c.numbered) {
            EXPECT_EQ(number, c.number) << c.payload;
            EXPECT_EQ(sendTime, c.sendTime) << c.payload;
        }
    }
}

TEST(SequenceTracker, PayloadsAreMadeAsTheyAreRead)
{
    char out[2000];
    // Plain: the text and its zero byte.
    int length = CMySequenceTracker::MakePayload(out, 19, 0, 123);
    EXPECT_EQ(std::string(out, size_t(length)), std::string("Data #19\0", 9));
    // Sized: the smallest size for numbers up to 9, 10 and 999,999 is 6 + digits + 1 + 8.
    EXPECT_EQ(CMySequenceTracker::MinimumSize(9), 16);
    EXPECT_EQ(CMySequenceTracker::MinimumSize(10), 17);
    EXPECT_EQ(CMySequenceTracker::MinimumSize(999999), 21);
    struct Case {
        uint64_t number;
        int size;
        int64_t time;
    };
    const Case cases[] = {{0, 16, 1}, {10, 17, 1700000000123456}, {999999, 1400, INT64_MAX}, {7, 1999, 42}};
    for (const Case& c : cases) {
        memset(out, 'x', sizeof out);
        length = CMySequenceTracker::MakePayload(out, c.number, c.size, c.time);
        ASSERT_EQ(length, c.size);
        EXPECT_EQ(out[length], 'x') << "nothing written beyond the size";
        uint64_t number = 0;
        int64_t time = 0;
        EXPECT_TRUE(CMySequenceTracker::ParseNumber(out, length, &number, &time)) << c.number;
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(time, c.time);
    }
}

// Arrivals of the numbers from first to last, in order, 1 ms apart from the time start on
// (microseconds).
struct SRun {
    uint64_t first, last;
    int64_t start;
};

// What a tracker shows after its runs of arrivals.
struct STrackerCase {
    const char* name;
    std::vector<SRun> runs;
    uint64_t lowest, highest;
    int64_t expected, lost, duplicated, outOfOrder, restarts, untracked;
};

void CheckTracker(const STrackerCase& c)
{
    CMySequenceTracker tracker;
    int64_t arrivals = 0;
    for (const SRun& run : c.runs) {
        for (uint64_t n = run.first; n <= run.last; ++n, ++arrivals)
            tracker.Add(n, run.start + int64_t(n - run.first) * 1000);
    }
    EXPECT_EQ(tracker.Lowest(), c.lowest) << c.name;
    EXPECT_EQ(tracker.Highest(), c.highest) << c.name;
    EXPECT_EQ(tracker.Expected(), c.expected) << c.name;
    EXPECT_EQ(tracker.Lost(), c.lost) << c.name;
    EXPECT_EQ(tracker.Duplicated(), c.duplicated) << c.name;
    EXPECT_EQ(tracker.OutOfOrder(), c.outOfOrder) << c.name;
    EXPECT_EQ(tracker.Restarts(), c.restarts) << c.name;
    EXPECT_EQ(tracker.Untracked(), c.untracked) << c.name;
    // Every arrival is a first one, a repeat or untracked.
    EXPECT_EQ(tracker.Distinct() + tracker.Duplicated() + tracker.Untracked(), arrivals) << c.name;
}

// Single numbers, 1 ms apart.
std::vector<SRun> Singles(std::vector<uint64_t> numbers)
{
    std::vector<SRun> runs;
    for (size_t i = 0; i < numbers.size(); ++i)
        runs.push_back({numbers[i], numbers[i], int64_t(i) * 1000});
    return runs;
}

TEST(SequenceTracker, CountsLossDuplicatesAndReorderingOfOneSource)
{
    const STrackerCase cases[] = {
        {"in order", Singles({0, 1, 2, 3}), 0, 3, 4, 0, 0, 0, 0, 0},
        {"gaps", Singles({1, 2, 5, 9}), 1, 9, 9, 5, 0, 0, 0, 0},
        {"a repeat", Singles({1, 2, 2, 3}), 1, 3, 3, 0, 1, 0, 0, 0},
        {"a swap", Singles({1, 3, 2, 4}), 1, 4, 4, 0, 0, 1, 0, 0},
        // A late number that was counted as lost is found again; its repeat is a duplicate.
        {"late and repeated", Singles({5, 6, 8, 7, 7, 9}), 5, 9, 5, 0, 1, 1, 0, 0},
        // A number below the first one widens the range.
        {"below the first", Singles({4, 5, 2}), 2, 5, 4, 1, 0, 1, 0, 0},
        {"mixed", Singles({1, 3, 2, 2, 6, 4, 6, 10}), 1, 10, 10, 4, 2, 2, 0, 0},
        // Numbers on both sides of a word of marks, and below the first one.
        {"across words", Singles({63, 64, 200, 0, 127, 64}), 0, 200, 201, 196, 1, 2, 0, 0},
    };
    for (const STrackerCase& c : cases)
        CheckTracker(c);
}

TEST(SequenceTracker, RepeatsLongAfterTheFirstArrivalRestartsAndJumpsGiveTrueFigures)
{
    const int64_t second = 1000000;
    const uint64_t cap = CMySequenceTracker::kMaxRange;
    const uint64_t beyond = CMySequenceTracker::kMaxNumber;
    const STrackerCase cases[] = {
        // Thousands of numbers later a repeat is still a repeat, and the gap is still lost.
        {"old repeats",
         {{0, 4999, 0}, {5100, 9999, 5 * second}, {0, 99, 10 * second}},
         0,
         9999,
         10000,
         100,
         100,
         0,
         0,
         0},
        // A sender started again after a pause: a new sequence, no duplicates.
        {"restart", {{0, 19, 0}, {0, 19, 2 * second}}, 0, 19, 40, 0, 0, 0, 1, 0},
        // Its first datagram lost the first time: the second run still starts a new sequence.
        {"restart after a lost first", {{1, 19, 0}, {0, 19, 2 * second}}, 0, 19, 39, 0, 0, 0, 1, 0},
        // Without a pause the numbers at the start again are repeats.
        {"no pause", {{0, 19, 0}, {0, 4, 19000 + second / 2}}, 0, 19, 20, 0, 5, 0, 0, 0},
        // One number far beyond the rest is untracked, not a loss of billions.
        {"jump", {{0, 19, 0}, {beyond, beyond, second}}, 0, 19, 20, 0, 0, 0, 0, 1},
        // A stream longer than the bitmap slides it along: still exact, the gap still lost.
        {"long stream", {{0, 99, 0}, {200, 2 * cap, second}}, 0, 2 * cap, int64_t(2 * cap) + 1, 100, 0, 0, 0, 0},
        // A repeat of a number the bitmap has let go cannot be told from a late first arrival.
        {"repeat beyond the bitmap",
         {{0, cap + 10, 0}, {5, 5, int64_t(cap) * 1000}},
         0,
         cap + 10,
         int64_t(cap) + 11,
         0,
         0,
         0,
         0,
         1},
        // Below the lowest number nothing has arrived: new, as far down as the bitmap reaches.
        {"far below the first",
         {{cap + 64, cap + 64, 0}, {128, 128, 1000}, {127, 127, 2000}},
         128,
         cap + 64,
         int64_t(cap) - 63,
         int64_t(cap) - 65,
         0,
         1,
         0,
         1},
    };
    for (const STrackerCase& c : cases)
        CheckTracker(c);
}

}  // namespace
