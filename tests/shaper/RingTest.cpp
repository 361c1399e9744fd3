// The statistics ring: capacity and block use, wrap-around, the cascade of the four time scales,
// and that every block goes back to the shared pool.
#include "ShaperTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

typedef CRukConnectionInTimeCharacteristics Ring;

TEST(Ring, HoldsItsStartValueAndTakesBlocksOnlyOnTheFirstPass)
{
    struct Case {
        int32_t samples;
        int32_t capacity;
        int pushes;
        int32_t held;
        uint64_t blocks;  // blocks in use after the pushes
    };
    const Case cases[] = {
        {-1, 0, 5, 0, 0},  // no ring at all: pushes do nothing
        {0, 1, 5, 1, 1},   // one slot, overwritten every time
        {7, 8, 0, 1, 1},   // just built: one sample, one block
        {7, 8, 7, 8, 1},   // exactly one block full
        {8, 9, 7, 8, 1},   // the ninth slot is not touched yet
        {8, 9, 8, 9, 2},   // now it is
        {120, 121, 500, 121, 16},
    };
    const uint64_t before = BlocksInUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        {
            Ring ring(c.samples, 1, 0);
            EXPECT_EQ(c.capacity, ring.Capacity());
            EXPECT_EQ(c.capacity > 0, ring.IsValid());
            for (int i = 0; i < c.pushes; ++i)
                ring.Push(i + 1);
            EXPECT_EQ(c.capacity > 0 ? 1 + c.pushes : 0, ring.Count());
            EXPECT_EQ(c.held, ring.Held());
            EXPECT_EQ(before + c.blocks, BlocksInUse());
        }
        EXPECT_EQ(before, BlocksInUse());
    }
}

TEST(Ring, KeepsTheLastCapacitySamplesInOrder)
{
    Ring ring(9, 60, 100);  // ten samples
    EXPECT_EQ(100, ring.Newest(0));
    EXPECT_EQ(100, ring.Current());
    for (int i = 1; i <= 25; ++i)
        ring.Push(i);
    EXPECT_EQ(26, ring.Count());
    ASSERT_EQ(10, ring.Held());
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(25 - k, ring.Newest(k)) << k;
    EXPECT_EQ(60, ring.Interval());
    EXPECT_EQ(100, ring.StartValue());
}

TEST(Ring, ScalesCascadeAtTheMinuteTheHourAndTheDay)
{
    std::unique_ptr<Ring> owned[4] = {
        std::unique_ptr<Ring>(new Ring(120, 1, 0)), std::unique_ptr<Ring>(new Ring(120, 60, 0)),
        std::unique_ptr<Ring>(new Ring(120, 3600, 0)), std::unique_ptr<Ring>(new Ring(183, 86400, 0))};
    Ring* rings[4] = {owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get()};
    struct Mark {
        int second;
        int32_t counts[4];
    };
    const Mark marks[] = {
        {1, {2, 1, 1, 1}},        {59, {60, 1, 1, 1}},           {60, {61, 2, 1, 1}},
        {61, {62, 2, 1, 1}},      {120, {121, 3, 1, 1}},         {3599, {3600, 60, 1, 1}},
        {3600, {3601, 61, 2, 1}}, {86399, {86400, 1440, 24, 1}}, {86400, {86401, 1441, 25, 2}},
    };
    int second = 0;
    for (const Mark& mark : marks) {
        while (second < mark.second) {
            // Each second adds 3 bytes to every scale; a sampled ring starts again at 0.
            for (Ring* ring : rings)
                ring->AddToCurrent(3);
            Ring::PushScales(rings, true);
            ++second;
        }
        for (int scale = 0; scale < 4; ++scale)
            EXPECT_EQ(mark.counts[scale], rings[scale]->Count()) << "second " << second << " scale " << scale;
    }
    // Interval sums: a second holds 3 bytes, a minute 180, an hour 10800, a day 259200.
    EXPECT_EQ(3, rings[0]->Newest(0));
    EXPECT_EQ(180, rings[1]->Newest(0));
    EXPECT_EQ(10800, rings[2]->Newest(0));
    EXPECT_EQ(259200, rings[3]->Newest(0));
    EXPECT_EQ(0, rings[3]->Current());
}

TEST(Ring, RunningTotalsAreKeptWhenNotRestarted)
{
    std::unique_ptr<Ring> a(new Ring(4, 1, 10));
    std::unique_ptr<Ring> b(new Ring(4, 60, 10));
    Ring* rings[4] = {a.get(), b.get(), nullptr, nullptr};
    a->SetCurrent(15);
    Ring::PushScales(rings, false);
    EXPECT_EQ(15, a->Newest(0));
    EXPECT_EQ(15, a->Current());
    EXPECT_EQ(1, b->Count());  // the 1-second ring's count minus 1 is 1: no minute yet
}

}  // namespace
