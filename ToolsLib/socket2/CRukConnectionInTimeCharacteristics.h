// CRukConnectionInTimeCharacteristics: a ring of traffic samples taken at a fixed interval (1 s,
// 60 s, 3600 s or 86400 s). It keeps the last `capacity` samples; the sample storage comes in
// blocks of eight from a process-wide pool, taken on the first pass through the ring and kept
// until the ring is destroyed. A new ring already holds one sample, its start value.
// Thread rule: one owner at a time (a shaper node under the socket lock, or a TCP socket on its
// socket thread); only the block pool is shared, and it has its own lock.
#pragma once

#include "containers/CRukNodePool.h"
#include "containers/CRukPtr.h"

#include <cstdint>

class CRukConnectionInTimeCharacteristics {
public:
    // Eight samples; the unit of the process-wide pool.
    struct DataBlock {
        int64_t m_Samples[8];
    };
    typedef CRukNodePool<DataBlock> Pool;

    // The intervals of the four time scales a ring set keeps, in seconds.
    static const int64_t kScaleSeconds[4];

    // A ring that keeps `samples` + 1 samples (none when `samples` is negative), sampled every
    // `interval` seconds, whose current value starts at `startValue`; the start value is pushed
    // as the first sample.
    CRukConnectionInTimeCharacteristics(int32_t samples, int64_t interval, int64_t startValue);
    // Gives every block back to the pool.
    virtual ~CRukConnectionInTimeCharacteristics();

    CRukConnectionInTimeCharacteristics(const CRukConnectionInTimeCharacteristics&) = delete;
    CRukConnectionInTimeCharacteristics& operator=(const CRukConnectionInTimeCharacteristics&) = delete;

    // Whether the ring could be built whole: its block table exists and the first sample is in.
    bool IsValid() const;

    // Stores `value` as the newest sample, over the oldest once the ring is full. Without a block
    // for the slot (the pool has none) the sample is dropped and the count stays.
    void Push(int64_t value);

    // Samples pushed so far; keeps growing past the capacity.
    int32_t Count() const { return m_Count; }
    // Samples the ring keeps.
    int32_t Capacity() const { return m_Capacity; }
    // Sampling interval in seconds.
    int64_t Interval() const { return m_Interval; }
    int64_t StartValue() const { return m_StartValue; }
    // The value the next sample will take, as its owner keeps it.
    int64_t Current() const { return m_Current; }
    void SetCurrent(int64_t value) { m_Current = value; }
    void AddToCurrent(int64_t delta) { m_Current += delta; }

    // Samples held now: min(count, capacity).
    int32_t Held() const { return m_Count < m_Capacity ? m_Count : m_Capacity; }
    // The k-th newest sample held (0: the newest); k must be below Held().
    int64_t Newest(int32_t k) const;

    // Pushes the current values of a ring set of the four scales (kScaleSeconds), cascading: the
    // 1-second ring on every call, each longer ring whenever the count minus 1 of the ring below
    // is a multiple of the ratio of their intervals (60, 60, 24). With `restart` each ring
    // pushed starts again from its start value (interval sums); otherwise its current value is
    // kept (running totals). Null rings are skipped, and the cascade stops at them.
    static void PushScales(CRukConnectionInTimeCharacteristics* const rings[4], bool restart);

    // Nodes in the process-wide block pool and nodes free in it (0 and 0 when it does not exist);
    // for tests and statistics.
    static void PoolFigures(uint64_t* total, uint64_t* free);

private:
    int64_t* Slot(int32_t position) const;

    // Samples pushed so far.
    int32_t m_Count;
    // Samples kept: the number asked for plus 1; 0 when a negative number was asked for.
    int32_t m_Capacity;
    // (capacity + 7) / 8 blocks, null until first used.
    CRukPtr<DataBlock*> m_Blocks;
    // The running value the next sample takes.
    int64_t m_Current;
    int64_t m_StartValue;
    // Seconds between two samples.
    int64_t m_Interval;
};
