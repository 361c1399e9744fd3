#include "socket2/CRukShaperThread.h"

#include "platform/plat.h"
#include "threads/CRukWin32Lock.h"

#include <cstdlib>

namespace {

const char kFile[] = "ToolsLib/socket2/CRukShaperThread.cpp";
// The tick's release of the socket lock is reported with this line.
const int32_t kTickReleaseLine = 10000;

}  // namespace

CRukShaperThread::CRukShaperThread()
    : m_pSendRoot(nullptr),
      m_pRecvRoot(nullptr),
      m_pSendChild(nullptr),
      m_pRecvChild(nullptr),
      m_TickCounter(0),
      m_SecondCounter(0),
      m_pExtension(nullptr),
      m_WakeList(1024, -1),
      m_LastWakeCount(0),
      m_TicksRun(0)
{
    CRukWin32Lock* lock = GetSocketLock();
    {
        CRukWin32LockHold hold(lock, kFile, __LINE__);
        // The tree lives as long as this object, so the lock that guards it must too.
        lock->AddReference();
        m_pSendRoot = new CRukTcpShaper("send", 1.0, -1);
        m_Roots.AddAtEnd(m_pSendRoot);
        m_pRecvRoot = new CRukTcpShaper("recv", 1.0, -1);
        m_Roots.AddAtEnd(m_pRecvRoot);
        m_pSendChild = new CRukTcpShaper("102400", 10.0, 10);
        m_pSendRoot->AddChild(m_pSendChild);
        m_pRecvChild = new CRukTcpShaper("102400", 10.0, 10);
        m_pRecvRoot->AddChild(m_pRecvChild);
    }
    Create();
}

CRukShaperThread::~CRukShaperThread()
{
    Stop(10000);
    CRukWin32Lock* lock = GetSocketLock();
    {
        CRukWin32LockHold hold(lock, kFile, __LINE__);
        for (CRukTcpShaper* root = m_Roots.First(); root != nullptr; root = m_Roots.Next(root)) {
            if (root->Parent() != nullptr)
                root->Parent()->RemoveChild(root);
        }
        while (CRukTcpShaper* root = m_Roots.First())
            TearDown(root);
        m_pSendRoot = m_pRecvRoot = m_pSendChild = m_pRecvChild = nullptr;
        delete m_pExtension;
        m_pExtension = nullptr;
        lock->DropReference();
    }
    // A thread that outlived the wait finds no root left and ticks over nothing until it sees
    // the stop.
}

void CRukShaperThread::TearDown(CRukTcpShaper* node)
{
    while (CRukTcpShaper::L* link = node->Children().First())
        TearDown(link->m_pSelf);
    if (node->IsRoot())
        CRukDList<CRukTcpShaper>::Unlink(node);
    // The node's destructor leaves its parent and detaches any connection still attached.
    delete node;
}

int32_t CRukShaperThread::Run()
{
    SetThreadName("CRukShaperThread");
    try {
        DWORD due = plat::GetTickCount();
        for (;;) {
            int32_t wait = (int32_t)(due + kTickMilliseconds - plat::GetTickCount());
            SleepOrExit(wait > 0 ? (DWORD)wait : 0);
            Tick();
            m_TicksRun.fetch_add(1, std::memory_order_relaxed);
            due += kTickMilliseconds;
        }
    } catch (...) {
    }
    return 0;
}

void CRukShaperThread::Tick()
{
    CRukWin32LockHold hold(GetSocketLock(), kFile, kTickReleaseLine);

    for (CRukTcpShaper* root = m_Roots.First(); root != nullptr; root = m_Roots.Next(root)) {
        for (CRukTcpShaper::L* link = root->Children().First(); link != nullptr; link = root->Children().Next(link))
            link->m_pSelf->Distribute();
    }

    bool secondTick = false;
    if (++m_TickCounter >= kTicksPerSecond) {
        m_TickCounter = 0;
        ++m_SecondCounter;
        secondTick = true;
    }

    for (CRukTcpShaper* root = m_Roots.First(); root != nullptr; root = m_Roots.Next(root))
        root->Bookkeeping(secondTick, m_SecondCounter);

    uint64_t n = 0;
    for (CRukTcpShaper* root = m_Roots.First(); root != nullptr; root = m_Roots.Next(root))
        root->CollectConnections(m_WakeList, n);
    if (n > 1) {
        // Woken in a random order, so that no connection is always the first to move.
        for (uint64_t c = 0; c < n; ++c) {
            uint64_t e = (uint64_t)std::rand() * n / RAND_MAX;
            if (e < n) {
                CRukTcpLLShaper* t = m_WakeList[c];
                m_WakeList[c] = m_WakeList[e];
                m_WakeList[e] = t;
            }
        }
    }
    for (uint64_t i = 0; i < n; ++i)
        plat::SetEvent(m_WakeList[i]->GetEvent());
    m_LastWakeCount = n;
}
