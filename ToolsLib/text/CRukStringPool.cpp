#include "text/CRukStringPool.h"

#include "containers/CRukNodePool.h"

namespace {

typedef CRukNodePool<CRukString::CRukStringImp> BodyPool;

// The process-wide pool, or null while no body is in use. Touched only under the bodies' mutex.
BodyPool* g_pBodyPool = nullptr;

}  // namespace

// Both calls hold the bodies' mutex inside the pool. GiveBody reads the pool pointer before it
// takes the mutex; that is safe because the body being given back keeps the pool alive, so no
// thread can change the pointer meanwhile.
void* CRukStringPool::TakeBody()
{
    return BodyPool::AllocGlobalNode(g_pBodyPool);
}

void CRukStringPool::GiveBody(void* body)
{
    BodyPool::FreeNode(g_pBodyPool, body);
}

CRukString::PoolStats CRukStringPool::Stats()
{
    CRukCountedMutexHold hold(BodyPool::TypeMutex());
    CRukString::PoolStats stats;
    stats.bodiesInUse = g_pBodyPool != nullptr ? g_pBodyPool->References() : 0;
    stats.blocks = g_pBodyPool != nullptr ? g_pBodyPool->BlockCount() : 0;
    return stats;
}

CRukString::PoolStats CRukString::GetPoolStats()
{
    return CRukStringPool::Stats();
}
