// Shared strings, the body pool and the formatter used from several threads at once.
#include "text/RukFormat.h"

#include "text/CRukTmpSprintfBuffer.h"
#include "text/TextTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using text_test::Bytes;

// The number of threads a test with a StartLine must start, as Wait counts up to it. With fewer
// threads, Wait would not return.
const int kThreads = 4;

// Starts all threads together so that they really overlap.
class StartLine {
public:
    void Wait()
    {
        // Each thread adds itself before it waits for the rest. The counter is not set back, so a
        // StartLine serves for one start: a later Wait on it would return at once.
        m_Arrived.fetch_add(1);
        while (m_Arrived.load() < kThreads)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_Arrived{0};
};

TEST(StringConcurrency, SharedBodyCopiedAndReleasedOnManyThreads)
{
    const CRukString shared("a string shared by every thread");
    // Hashed through a separate body built from the plain text, so that shared starts without a
    // cached hash and the threads meet in filling it too.
    const uint32_t hash = CRukString(shared.Text()).Hash();
    StartLine start;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.Wait();
            for (int i = 0; i < 800; ++i) {
                CRukString copy(shared);
                CRukString another;
                another = copy;
                // Mid(2, 6) skips "a " and takes "string"; Right(99) asks for more than the length
                // and gives the whole text.
                if (!another.SharesBodyWith(shared) || another.Hash() != hash || Bytes(another.Mid(2, 6)) != "string" ||
                    Bytes(another.Right(99)) != Bytes(shared))
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // The copies made by the threads are gone after the joins, which leaves one holder.
    EXPECT_EQ(shared.GetImp()->RefCount(), 1);
}

TEST(StringConcurrency, BodiesMadeOnOneThreadAreReleasedOnAnother)
{
    const int64_t before = CRukString::GetPoolStats().bodiesInUse;
    std::mutex lock;
    std::vector<CRukString> handedOver;
    StartLine start;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Wait();
            for (int i = 0; i < 400; ++i) {
                CRukString made = CRukString::Formatted("thread/%d/item/%d", t, i);
                CRukString taken;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    handedOver.push_back(made);
                    if (handedOver.size() > 8) {
                        // The ninth entry pushes out the oldest, and taken keeps that body alive
                        // past the erase. For the first eight pushes taken stays empty, which the
                        // calls below must accept.
                        taken = handedOver.front();
                        handedOver.erase(handedOver.begin());
                    }
                }
                // Writing into a body that another thread may still share copies it first.
                taken.ToBackslashes();
                CRukString joined = taken + made;
                (void)joined;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Eight strings are still in the list after 1600 pushes. They must go before the count, or
    // their bodies would show as in use.
    handedOver.clear();
    EXPECT_EQ(CRukString::GetPoolStats().bodiesInUse, before);
}

TEST(StringConcurrency, CopyOnWriteLeavesOtherHoldersAlone)
{
    const CRukString original("x/y/z/w");
    StartLine start;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            start.Wait();
            for (int i = 0; i < 500; ++i) {
                CRukString mine(original);
                // original and mine hold the same body, so the write has to go to a new one. The
                // conditions run from left to right, so both texts are read after the write.
                if (mine.ToBackslashes() != 3 || Bytes(mine) != "x\\y\\z\\w" || Bytes(original) != "x/y/z/w")
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(StringConcurrency, HashCachedByManyThreadsAtOnce)
{
    // A hash stays cached once it is computed, so a body gives one chance for a collision. Each
    // round therefore makes a new one.
    for (int round = 0; round < 40; ++round) {
        const CRukString fresh = CRukString::Formatted("a fresh body number %d", round);
        const uint32_t want = CRukString(fresh.Text()).Hash();
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        // Two threads without a StartLine, whose Wait needs kThreads arrivals.
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&] {
                if (fresh.Hash() != want)
                    mismatches.fetch_add(1);
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(mismatches.load(), 0);
    }
}

TEST(FormatConcurrency, ParallelCallsGiveExactTextsAndShareScratchBuffers)
{
    // Warm up so that at least one buffer waits in the free list.
    CRukString warm = CRukString::Formatted("%d", 0);
    ASSERT_EQ(Bytes(warm), "0");
    const uint64_t createdBefore = CRukTmpSprintfBuffer::CreatedCount();
    const CRukString name("peer");
    const unsigned char address6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    StartLine start;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.Wait();
            for (int i = 0; i < 500; ++i) {
                CRukString s = CRukString::Formatted("%S %d: %,D bytes from %I [%J] %.2f %x", &name, t,
                                                     int64_t(1234567) + i, 0x7F000001u, address6, 0.5, i);
                char want[128];
                // The digits behind "1,2" are 34567 + i, split by 1000: i = 0 gives 34 and 567, i
                // = 433 gives 35 and 000.
                std::snprintf(want, sizeof(want), "peer %d: 1,2%02d,%03d bytes from 127.0.0.1 [::1] 0.50 %x", t,
                              (34567 + i) / 1000, (34567 + i) % 1000, i);
                if (Bytes(s) != want)
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Never more buffers than calls that ran at the same time.
    EXPECT_LE(CRukTmpSprintfBuffer::CreatedCount() - createdBefore, uint64_t(kThreads));
    EXPECT_EQ(name.GetImp()->RefCount(), 1);
}

}  // namespace
