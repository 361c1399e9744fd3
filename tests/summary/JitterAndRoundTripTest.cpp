// The figures of the datagram tools' summaries that come from times: the jitter of a stream of
// numbered datagrams, with and without send times in the payloads, and the percentiles of the
// round-trip times.
#include "measure/CMyJitter.h"
#include "measure/CMyRoundTrips.h"
#include "measure/CMySequenceTracker.h"
#include "report/CMyDatagramSummaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const int64_t kMs = 1000;

// One arrival: when it came and the send time its payload carried (0: none).
struct SArrival {
    int64_t m_Arrival;
    int64_t m_Send;
};

// Datagrams sent every 10 ms from send time start (0: without send times), each arriving 1 ms
// after it left plus its extra delay, in the clock of a receiver that is clockOffset ahead.
std::vector<SArrival> Stream(const std::vector<int64_t>& extraDelays, int64_t start, int64_t clockOffset)
{
    std::vector<SArrival> arrivals;
    for (size_t k = 0; k < extraDelays.size(); ++k) {
        const int64_t sent = int64_t(k) * 10 * kMs;
        arrivals.push_back({clockOffset + sent + kMs + extraDelays[k], start != 0 ? start + sent : 0});
    }
    return arrivals;
}

TEST(Jitter, EstimateFromSendTimesAndSpreadWithout)
{
    struct Case {
        const char* name;
        std::vector<SArrival> arrivals;
        CMyJitter::EKind kind;
        int64_t microseconds;
    };
    std::vector<int64_t> steady(10, 0);
    // The datagram before the last is 30 ms late: D is +30 ms for it and -30 ms for the last.
    // RFC 3550: J = 30/16 = 1.875 ms, then J + (30 - J)/16 = 3.6328 ms.
    std::vector<int64_t> lateOne(10, 0);
    lateOne[8] = 30 * kMs;
    // The same, then 16 steady datagrams: each takes a sixteenth of J away.
    std::vector<int64_t> lateThenSteady = lateOne;
    lateThenSteady.resize(26, 0);
    const Case cases[] = {
        {"steady, the receiver's clock an hour ahead", Stream(steady, 1700000000 * kMs * kMs, 3600 * kMs * kMs),
         CMyJitter::eEstimate, 0},
        {"one datagram late", Stream(lateOne, 1700000000 * kMs * kMs, 0), CMyJitter::eEstimate, 3633},
        // 3.6328 ms x (15/16)^16 = 1.2936 ms.
        {"one late, then steady", Stream(lateThenSteady, 1700000000 * kMs * kMs, 0), CMyJitter::eEstimate, 1294},
        // One difference of 5 ms: 5 ms / 16 = 312.5 us.
        {"two datagrams with send times", Stream({0, 5 * kMs}, 1, 0), CMyJitter::eEstimate, 313},
        {"steady, no send times", Stream(steady, 0, 0), CMyJitter::eSpread, 0},
        // Mean 15 ms, each 5 ms from it.
        {"times between arrivals of 10 and 20 ms", {{0, 0}, {10 * kMs, 0}, {30 * kMs, 0}}, CMyJitter::eSpread, 5 * kMs},
        {"two arrivals give one time: no spread", {{0, 0}, {10 * kMs, 0}}, CMyJitter::eNone, 0},
        {"a single datagram with a send time", {{5, 7}}, CMyJitter::eNone, 0},
        {"nothing", {}, CMyJitter::eNone, 0},
    };
    for (const Case& c : cases) {
        CMyJitter jitter;
        for (const SArrival& a : c.arrivals)
            jitter.Add(a.m_Arrival, a.m_Send);
        EXPECT_EQ(jitter.Kind(), c.kind) << c.name;
        EXPECT_EQ(jitter.Microseconds(), c.microseconds) << c.name;
    }
}

TEST(Jitter, SpreadOfALateDatagramAndNoTimeAcrossAStartAgain)
{
    // Arrivals 10 ms apart but one 30 ms late: the times between arrivals are eight of 10 ms,
    // one of 40 ms and one of -20 ms; mean 10 ms, deviations 0 (eight times), +30 and -30 ms:
    // variance 1800/10 ms^2, standard deviation 13.416 ms.
    std::vector<int64_t> delays(11, 0);
    delays[9] = 30 * kMs;
    CMyJitter late;
    for (const SArrival& a : Stream(delays, 0, 0))
        late.Add(a.m_Arrival, 0);
    EXPECT_EQ(late.Kind(), CMyJitter::eSpread);
    EXPECT_EQ(late.Microseconds(), 13416);

    // A stream that pauses for a second and starts again is as steady as before. Without the
    // break the times would be 10, 10, 1000, 10 and 10 ms: mean 208 ms, standard deviation
    // sqrt((4 x 198^2 + 792^2) / 5) = 396 ms.
    CMyJitter again;
    for (int64_t t : {0, 10, 20, 1020, 1030, 1040})
        again.Add(t * kMs, 0);
    EXPECT_EQ(again.Microseconds(), 396 * kMs);
    CMyJitter broken;
    for (int64_t t : {0, 10, 20, 1020, 1030, 1040}) {
        if (t == 1020)
            broken.Break();
        broken.Add(t * kMs, 0);
    }
    EXPECT_EQ(broken.Kind(), CMyJitter::eSpread);
    EXPECT_EQ(broken.Microseconds(), 0);
}

TEST(Jitter, SendTimesFarFromTheArrivalAreIgnored)
{
    const int64_t kMax = INT64_MAX;
    const int64_t kDay = CMyJitter::kMaxTransitChange;
    struct Case {
        const char* name;
        std::vector<SArrival> arrivals;
        CMyJitter::EKind kind;
        int64_t microseconds;
        int64_t ignored;
    };
    // Arrivals 10 ms apart with send times 10 ms apart but for the odd ones.
    auto steadyWith = [](std::vector<int64_t> sends) {
        std::vector<SArrival> arrivals;
        for (size_t k = 0; k < sends.size(); ++k)
            arrivals.push_back({int64_t(k) * 10 * kMs, sends[k]});
        return arrivals;
    };
    const int64_t t0 = 1700000000 * kMs * kMs;
    const Case cases[] = {
        // Crafted times alternating 1 and the largest: each is far from the one before; the
        // 1s agree with each other, 20 ms of arrival for 0 ms of send time each: D = 20 ms four
        // times; in sixteenths of a microsecond J is 20000, 38750, 56328 and 72807: 4.550 ms.
        {"alternating 1 and the largest", steadyWith({1, kMax, 1, kMax, 1, kMax, 1, kMax, 1, kMax}),
         CMyJitter::eEstimate, 4550, 5},
        {"the largest only: steady", steadyWith({kMax - 90 * kMs, kMax - 80 * kMs, kMax - 70 * kMs}),
         CMyJitter::eEstimate, 0, 0},
        {"one odd time in a steady stream",
         steadyWith({t0, t0 + 10 * kMs, t0 + 20 * kMs + 2 * kDay, t0 + 30 * kMs, t0 + 40 * kMs}), CMyJitter::eEstimate,
         0, 1},
        {"the first time odd: the stream goes on from the next two",
         steadyWith({t0 - 5 * kDay, t0 + 10 * kMs, t0 + 20 * kMs, t0 + 30 * kMs}), CMyJitter::eEstimate, 0, 1},
        {"exactly a day is used", steadyWith({t0, t0 + 10 * kMs - kDay}), CMyJitter::eEstimate, (kDay + 8) / 16, 0},
        {"a day and a microsecond is not", steadyWith({t0, t0 + 10 * kMs - kDay - 1, 0}), CMyJitter::eSpread, 0, 1},
    };
    for (const Case& c : cases) {
        CMyJitter jitter;
        for (const SArrival& a : c.arrivals)
            jitter.Add(a.m_Arrival, a.m_Send);
        EXPECT_EQ(jitter.Kind(), c.kind) << c.name;
        EXPECT_EQ(jitter.Microseconds(), c.microseconds) << c.name;
        EXPECT_EQ(jitter.IgnoredSendTimes(), c.ignored) << c.name;
    }
}

TEST(ReceiveSummary, CraftedSendTimesAreCountedNotUsed)
{
    CMyReceiveSummary summary(CRukString("r"));
    char payload[64];
    for (int k = 0; k < 10; ++k) {
        const int length = CMySequenceTracker::MakePayload(payload, uint64_t(k), 40, k % 2 ? INT64_MAX : 1);
        summary.Received(0x7F000001u, 4000, payload, length, 1000000 + int64_t(k) * 10 * kMs);
    }
    const std::string text(summary.Text({0, false}).Text());
    EXPECT_EQ(text,
              "--- r ---\n"
              "from 127.0.0.1:4000: 10 datagrams, 400 bytes\n"
              "  numbered 0 to 9: 0 lost (0.0%), 0 duplicated, 0 out of order\n"
              "  jitter 4.550 ms (RFC 3550, from the send times in the payloads)\n"
              "  5 send times ignored (more than a day from the arrival; not used for the jitter)\n");
}

TEST(RoundTrips, PercentilesAreTheNearestRanks)
{
    struct Case {
        const char* name;
        std::vector<int64_t> times;
        SMyRoundTripFigures figures;
    };
    std::vector<int64_t> hundred;
    for (int64_t t = 1; t <= 100; ++t)
        hundred.push_back(t * kMs);
    std::shuffle(hundred.begin(), hundred.end(), std::mt19937(27));
    const Case cases[] = {
        // Ranks 50, 90 and 99 of 100; the mean 50.5 ms.
        {"1 to 100 ms, shuffled", hundred, {100, 1 * kMs, 50500, 100 * kMs, 50 * kMs, 90 * kMs, 99 * kMs}},
        // Of 10: ranks 5, 9 and ceil(9.9) = 10.
        {"ten", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {10, 1, 6, 10, 5, 9, 10}},
        // Of 3: ranks 2, ceil(2.7) = 3 and 3.
        {"three", {3000, 500, 1000}, {3, 500, 1500, 3000, 1000, 3000, 3000}},
        {"one", {7}, {1, 7, 7, 7, 7, 7, 7}},
        {"none", {}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CMyRoundTrips trips;
        for (int64_t t : c.times)
            trips.Add(t);
        const SMyRoundTripFigures f = trips.Figures();
        const SMyRoundTripFigures& e = c.figures;
        EXPECT_EQ(std::vector<int64_t>({f.m_Count, f.m_Min, f.m_Average, f.m_Max, f.m_P50, f.m_P90, f.m_P99}),
                  std::vector<int64_t>({e.m_Count, e.m_Min, e.m_Average, e.m_Max, e.m_P50, e.m_P90, e.m_P99}))
            << c.name;
    }
}

TEST(ReceiveSummary, JitterLineNamesWhatItWasTakenFrom)
{
    // A sized payload carries its send time; a plain one does not.
    CMyReceiveSummary summary(CRukString("r"));
    char payload[64];
    const int64_t start = 1700000000 * kMs * kMs;
    for (const SArrival& a : Stream({0, 0, 0, 0, 0, 0, 0, 0, 30 * kMs, 0}, start, 0)) {
        const uint64_t number = uint64_t((a.m_Send - start) / (10 * kMs));
        const int length = CMySequenceTracker::MakePayload(payload, number, 40, a.m_Send);
        summary.Received(0x7F000001u, 4000, payload, length, a.m_Arrival);
        const int plain = CMySequenceTracker::MakePayload(payload, number, 0, 0);
        summary.Received(0x7F000001u, 4001, payload, plain, a.m_Arrival);
    }
    const std::string text(summary.Text({0, false}).Text());
    EXPECT_EQ(text,
              "--- r ---\n"
              "from 127.0.0.1:4000: 10 datagrams, 400 bytes\n"
              "  numbered 0 to 9: 0 lost (0.0%), 0 duplicated, 0 out of order\n"
              "  jitter 3.633 ms (RFC 3550, from the send times in the payloads)\n"
              "from 127.0.0.1:4001: 10 datagrams, 80 bytes\n"
              "  numbered 0 to 9: 0 lost (0.0%), 0 duplicated, 0 out of order\n"
              "  interarrival spread 14.142 ms (standard deviation; the payloads carry no send times)\n");
}

}  // namespace
