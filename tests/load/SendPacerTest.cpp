// The senders' schedule under the load options: datagrams due by interval, by rate (exactly, also
// below a microsecond per datagram and for text payloads that grow with their numbers) and within
// a duration.
#include "tools/CMySendPacer.h"

#include "threads/RukClock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const int64_t kStart = 1000000000;

struct SDueCase {
    const char* m_What;
    SMySendLoad m_Load;
    int64_t m_FirstNumber;
    int m_DatagramBytes;  // 0: the pacer's own payloads
    int64_t m_Elapsed;
    int32_t m_Due;
};

TEST(SendPacer, DatagramsDueByIntervalRateAndDuration)
{
    auto load = [](int32_t count, int64_t interval, int32_t size, int64_t rate, int64_t duration) {
        SMySendLoad l{count, interval, size};
        l.m_Rate = rate;
        l.m_Duration = duration;
        return l;
    };
    const SDueCase cases[] = {
        {"interval: the first at once", load(20, 500000, 0, 0, 0), 0, 0, 0, 1},
        {"interval: the second after it", load(20, 500000, 0, 0, 0), 0, 0, 500000, 2},
        {"interval: not before", load(20, 500000, 0, 0, 0), 0, 0, 499999, 1},
        {"interval: at most the count", load(20, 500000, 0, 0, 0), 0, 0, 100000000, 20},
        {"interval 0: all at once", load(20, 0, 0, 0, 0), 0, 0, 0, 20},
        // 100 bytes at 8,000 bit/s: one every 100 ms.
        {"rate: sized datagrams", load(20, 500000, 100, 8000, 0), 0, 0, 199999, 2},
        {"rate: sized datagrams, on time", load(20, 500000, 100, 8000, 0), 0, 0, 200000, 3},
        // 125 bytes at 1 Gbit/s: one every microsecond.
        {"rate: a microsecond each", load(1000000, 0, 125, 1000000000, 0), 0, 0, 1000, 1001},
        // 44 bytes at 1 Gbit/s: 0.352 us each; 2,844 of them due by 1 ms (due times rounded down).
        {"rate: below a microsecond each", load(1000000, 0, 0, 1000000000, 0), 0, 44, 1000, 2844},
        // Text payloads at 800 bit/s (100 bytes a second): "Data #0" to "Data #9" take 80 ms each
        // with their zero byte, "Data #10" on 90 ms.
        {"rate: text payloads, the tenth", load(20, 0, 0, 800, 0), 0, 0, 719999, 9},
        {"rate: text payloads, the eleventh", load(20, 0, 0, 800, 0), 0, 0, 800000, 11},
        {"rate: text payloads, the twelfth", load(20, 0, 0, 800, 0), 0, 0, 889999, 11},
        {"rate: text payloads, the twelfth on time", load(20, 0, 0, 800, 0), 0, 0, 890000, 12},
        // The multicast sender numbers from 1: "Data #9" then "Data #10".
        {"rate: text payloads from 1", load(20, 0, 0, 800, 0), 1, 0, 720000, 10},
        {"rate: text payloads from 1, longer", load(20, 0, 0, 800, 0), 1, 0, 800000, 10},
        // Within a second, 100 ms apart: datagrams 0 to 9, however late the sender looks.
        {"duration: those before its end", load(10000000, 100000, 0, 0, 1000000), 0, 0, 5000000, 10},
        {"duration: so far", load(10000000, 100000, 0, 0, 1000000), 0, 0, 250000, 3},
        {"duration and rate", load(10000000, 0, 125, 1000000, 1000000), 0, 0, 5000000, 1000},
    };
    for (const SDueCase& c : cases) {
        SCOPED_TRACE(c.m_What);
        CMySendPacer pacer(c.m_Load, c.m_FirstNumber);
        if (c.m_DatagramBytes > 0)
            pacer.SetDatagramBytes(c.m_DatagramBytes);
        EXPECT_EQ(pacer.DueBy(kStart), 0) << "before the start";
        pacer.Start(kStart);
        EXPECT_EQ(pacer.DueBy(kStart - 1), 0);
        EXPECT_EQ(pacer.DueBy(kStart + c.m_Elapsed), c.m_Due);
    }
}

TEST(SendPacer, TickPeriodFollowsTheRate)
{
    SMySendLoad load{20, 500000, 1000};
    load.m_Rate = 80000;  // 1,000 bytes: 100 ms
    EXPECT_EQ(CMySendPacer(load, 0).TickPeriod(), 100000);
    load.m_Rate = 8000000000;  // 1 us: ticks of a millisecond send many
    EXPECT_EQ(CMySendPacer(load, 0).TickPeriod(), 1000);
    EXPECT_TRUE(CMySendPacer(load, 0).NeedsTicks());
    const SMySendLoad fast{20, 0, 0};
    EXPECT_FALSE(CMySendPacer(fast, 0).NeedsTicks());
}

TEST(SendPacer, SendingEndsWithTheDuration)
{
    // As fast as the socket takes them, for a duration that is over already: nothing more goes.
    SMySendLoad load{1000, 0, 0};
    load.m_Duration = 1000;
    CMySendPacer pacer(load, 0);
    pacer.Start(0);  // the absolute clock is long past the end
    int sent = 0;
    EXPECT_EQ(pacer.SendDue(0, [&](int64_t, const char*, int, int64_t) { return ++sent, true; }),
              CMySendPacer::eAllSent);
    EXPECT_EQ(sent, 0);
}

TEST(SendPacer, DatagramsDueBeforeTheEndGoWithinATickOfIt)
{
    // 100 ms apart for a second, the end 50 ms ago: within a tick of it, so the ten due before
    // the end go; 150 ms ago, none does.
    SMySendLoad load{10000000, 100000, 0};
    load.m_Duration = 1000000;
    for (int64_t ago : {50000, 150000}) {
        CMySendPacer pacer(load, 0);
        const int64_t now = GetAbsTime();
        pacer.Start(now - load.m_Duration - ago);
        int sent = 0;
        EXPECT_EQ(pacer.SendDue(now, [&](int64_t, const char*, int, int64_t) { return ++sent, true; }),
                  CMySendPacer::eAllSent);
        EXPECT_EQ(sent, ago < 100000 ? 10 : 0) << ago;
    }
}

}  // namespace
