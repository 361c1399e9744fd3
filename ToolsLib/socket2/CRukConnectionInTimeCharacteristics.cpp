#include "socket2/CRukConnectionInTimeCharacteristics.h"

namespace {

// The process-wide block pool; made on first use, gone again when the last block comes back.
// Touched only through the pool's global calls, which hold the block type's counted mutex.
CRukConnectionInTimeCharacteristics::Pool* g_pBlockPool = nullptr;

// Samples kept for `samples` asked for: one more, none for a negative number.
int32_t CapacityFor(int32_t samples)
{
    if (samples < 0)
        return 0;
    return samples == INT32_MAX ? INT32_MAX : samples + 1;
}

}  // namespace

const int64_t CRukConnectionInTimeCharacteristics::kScaleSeconds[4] = {1, 60, 3600, 86400};

CRukConnectionInTimeCharacteristics::CRukConnectionInTimeCharacteristics(int32_t samples, int64_t interval,
                                                                         int64_t startValue)
    : m_Count(0),
      m_Capacity(CapacityFor(samples)),
      m_Blocks((uint64_t(CapacityFor(samples)) + 7) / 8, -1),
      m_Current(startValue),
      m_StartValue(startValue),
      m_Interval(interval)
{
    for (uint64_t i = 0; i < m_Blocks.Count(); ++i)
        m_Blocks[i] = nullptr;
    if (!m_Blocks.IsValid())
        m_Capacity = 0;  // no table: every push is a no-op, and IsValid() says so
    Push(startValue);
}

CRukConnectionInTimeCharacteristics::~CRukConnectionInTimeCharacteristics()
{
    for (uint64_t i = 0; i < m_Blocks.Count(); ++i) {
        if (m_Blocks[i] != nullptr) {
            Pool::FreeNode(g_pBlockPool, m_Blocks[i]);
            m_Blocks[i] = nullptr;
        }
    }
}

bool CRukConnectionInTimeCharacteristics::IsValid() const
{
    return m_Capacity > 0 && m_Count > 0;
}

int64_t* CRukConnectionInTimeCharacteristics::Slot(int32_t position) const
{
    return &m_Blocks[position / 8]->m_Samples[position % 8];
}

void CRukConnectionInTimeCharacteristics::Push(int64_t value)
{
    if (m_Capacity < 1 || m_Count == INT32_MAX)
        return;
    int32_t position = m_Count % m_Capacity;
    if (m_Count < m_Capacity && m_Blocks[position / 8] == nullptr) {
        void* block = Pool::AllocGlobalNode(g_pBlockPool);
        if (block == nullptr)
            return;
        m_Blocks[position / 8] = static_cast<DataBlock*>(block);
    }
    *Slot(position) = value;
    ++m_Count;
}

int64_t CRukConnectionInTimeCharacteristics::Newest(int32_t k) const
{
    int32_t position = (m_Count - 1 - k) % m_Capacity;
    return *Slot(position);
}

void CRukConnectionInTimeCharacteristics::PushScales(CRukConnectionInTimeCharacteristics* const rings[4], bool restart)
{
    for (int scale = 0; scale < 4; ++scale) {
        CRukConnectionInTimeCharacteristics* ring = rings[scale];
        if (ring == nullptr)
            return;
        if (scale > 0) {
            int32_t below = rings[scale - 1]->m_Count - 1;
            if (below < 0)
                below = 0;
            // The ring below has just completed a whole interval of this one.
            if (below % (kScaleSeconds[scale] / kScaleSeconds[scale - 1]) != 0)
                return;
        }
        ring->Push(ring->m_Current);
        if (restart)
            ring->m_Current = ring->m_StartValue;
    }
}

void CRukConnectionInTimeCharacteristics::PoolFigures(uint64_t* total, uint64_t* free)
{
    CRukCountedMutexHold hold(Pool::TypeMutex());
    *total = g_pBlockPool ? g_pBlockPool->TotalNodes() : 0;
    *free = g_pBlockPool ? g_pBlockPool->FreeNodes() : 0;
}
