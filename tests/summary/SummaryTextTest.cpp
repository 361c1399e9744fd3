// The pieces of the summaries' texts, and the matching of numbered datagrams.
#include "CMySequenceTracker.h"
#include "CMySummaryText.h"

#include <gtest/gtest.h>

#include <cstdint>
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
        {0, 1000000, "0 B/s"},
        {993, 1000000, "993 B/s"},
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
        {-5, 1000000, "0 B/s"},
        // Beyond any real link the value stops growing instead of wrapping around.
        {INT64_MAX, 1000000, "100,000.00 TB/s"},
        {int64_t(1) << 40, 1, "100,000.00 TB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(CMySummaryText::Rate(c.bytes, c.microseconds)), c.expected) << c.bytes << " in " << c.microseconds;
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
    EXPECT_EQ(S(CMySummaryText::Clock(59)), "0:59");
    EXPECT_EQ(S(CMySummaryText::Clock(61)), "1:01");
    EXPECT_EQ(S(CMySummaryText::Clock(3661)), "1:01:01");
    EXPECT_EQ(S(CMySummaryText::Endpoint(0x7F000001u, 7000)), "127.0.0.1:7000");
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(S(CMySummaryText::Endpoint(loopback6, 7000)), "[::1]:7000");
}

TEST(SequenceTracker, OnlyThePayloadsTheSendersSendAreNumbered)
{
    struct Case {
        std::string payload;
        bool numbered;
        uint64_t number;
    };
    const Case cases[] = {
        {std::string("Data #0\0", 8), true, 0},
        {"Data #17", true, 17},
        {std::string("Data #999999999999999999\0", 25), true, 999999999999999999ull},
        {"Data #1234567890123456789", false, 0},  // 19 digits
        {"Data #", false, 0},
        {"Data #07", false, 0},
        {"Data #1x", false, 0},
        {"Data # 1", false, 0},
        {"data #1", false, 0},
        {std::string("Data #1\0\0", 9), false, 0},
        {std::string("Data #1\0junk", 12), false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t number = 12345;
        EXPECT_EQ(CMySequenceTracker::ParseNumber(c.payload.data(), int(c.payload.size()), &number), c.numbered)
            << c.payload;
        if (c.numbered) {
            EXPECT_EQ(number, c.number) << c.payload;
        }
    }
}

TEST(SequenceTracker, CountsLossDuplicatesAndReorderingOfOneSource)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> arrivals;
        uint64_t lowest, highest;
        int64_t lost, duplicated, outOfOrder;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, 0, 3, 0, 0, 0},
        {"gaps", {1, 2, 5, 9}, 1, 9, 5, 0, 0},
        {"a repeat", {1, 2, 2, 3}, 1, 3, 0, 1, 0},
        {"a swap", {1, 3, 2, 4}, 1, 4, 0, 0, 1},
        // A late number that was counted as lost is found again; its repeat is a duplicate.
        {"late and repeated", {5, 6, 8, 7, 7, 9}, 5, 9, 0, 1, 1},
        // A number below the first one widens the range.
        {"below the first", {4, 5, 2}, 2, 5, 1, 0, 1},
        {"mixed", {1, 3, 2, 2, 6, 4, 6, 10}, 1, 10, 4, 2, 2},
    };
    for (const Case& c : cases) {
        CMySequenceTracker tracker;
        for (uint64_t n : c.arrivals)
            tracker.Add(n);
        EXPECT_EQ(tracker.Lowest(), c.lowest) << c.name;
        EXPECT_EQ(tracker.Highest(), c.highest) << c.name;
        EXPECT_EQ(tracker.Expected(), int64_t(c.highest - c.lowest + 1)) << c.name;
        EXPECT_EQ(tracker.Lost(), c.lost) << c.name;
        EXPECT_EQ(tracker.Duplicated(), c.duplicated) << c.name;
        EXPECT_EQ(tracker.OutOfOrder(), c.outOfOrder) << c.name;
    }
}

TEST(SequenceTracker, TheWindowForgetsOldMarksButNeverCountsNegativeLoss)
{
    CMySequenceTracker tracker;
    const uint64_t window = CMySequenceTracker::kWindow;
    tracker.Add(0);
    tracker.Add(window - 1);
    // Still within the window of the highest: recognised as a repeat.
    tracker.Add(0);
    EXPECT_EQ(tracker.Duplicated(), 1);
    // A jump of more than the window clears every mark; the number reused as a bit index of
    // the new range is not mistaken for a repeat.
    tracker.Add(3 * window + 5);
    tracker.Add(2 * window + 6);
    EXPECT_EQ(tracker.Duplicated(), 1);
    EXPECT_EQ(tracker.OutOfOrder(), 1);
    // A repeat older than the window is taken as a new late arrival; the loss stays at least 0.
    tracker.Add(0);
    EXPECT_EQ(tracker.OutOfOrder(), 2);
    EXPECT_GE(tracker.Lost(), 0);
    CMySequenceTracker small;
    small.Add(window * 2);
    small.Add(0);
    small.Add(0);
    EXPECT_EQ(small.Lost(), int64_t(window * 2 + 1 - 3));
    EXPECT_EQ(small.Lost() + small.Distinct(), small.Expected());
}

}  // namespace
