// CRukWaitSk0: the auxiliary socket of the library main socket thread. It keeps that thread's
// registry from ever running empty and carries timer 1, which the thread starts to make its
// next wait return at once. One instance exists while the main socket thread lives; a
// process-wide pointer, guarded by the socket lock, refers to it.
// Thread rules: built on the thread that builds the main socket thread; used by the main socket
// thread; its timers may be started from any thread holding the socket lock.
#pragma once

#include "socket2/CRukSocketTimer.h"
#include "socket2/CRukUdpSocket.h"

class CRukWaitSk0 : public CRukUdpSocket {
public:
    // An unbound IPv4 datagram socket, registered with `registry`, with its three timers
    // attached there (stopped).
    explicit CRukWaitSk0(CRukFdSockets* registry);
    // Clears the process-wide pointer if it refers to this object; detaches the timers.
    ~CRukWaitSk0() override;

    // Timer callbacks: 0 ends the socket with the error "close"; 1 and 3 stop their timer, so
    // that they fire once per start.
    void OnTimer(int number);

    // The published instance, or null. Caller holds the socket lock.
    static CRukWaitSk0* GetInstance();
    // Publishes an instance (null clears). Caller holds the socket lock.
    static void SetInstance(CRukWaitSk0* instance);

    // Timer 0: ends the socket when it fires. Never started in the program.
    CRukSockTimerT<CRukWaitSk0> m_Timer0;
    // Timer 1: started with period 1 to cut the main socket thread's wait short.
    CRukSockTimerT<CRukWaitSk0> m_Timer1;
    // Timer 3: fires once per start. Never started in the program.
    CRukSockTimerT<CRukWaitSk0> m_Timer3;
};
