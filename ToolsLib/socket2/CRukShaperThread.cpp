#include "socket2/CRukShaperThread.h"

CRukShaperThread::CRukShaperThread() : m_Ticks(0) {
    Create();
}

CRukShaperThread::~CRukShaperThread() {
    StopAndWait();
}

int CRukShaperThread::Run() {
    SetThreadName("CRukShaperThread");
    try {
        for (;;) {
            SleepOrExit(kTickMilliseconds);
            m_Ticks.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (const eExitThread&) {
    }
    return 0;
}
