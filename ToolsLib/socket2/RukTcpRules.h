// The TCP rules of a registry's wait and dispatch, as the registry calls them: each forwards to
// the non-virtual member of CRukTcpSocket that holds the rule (see CRukTcpSocket.h), so that the
// registry serves stream sockets without knowing the stream socket's class.
// Thread rule: the registry's socket thread, during its wait and dispatch.
#pragma once

#include "plat_types.h"

#include <cstdint>

class CRukFdSockets;
class CRukTcpSocket;

// Fills wait slots A, B and C of the socket from its limiters and the snapshot mode.
void RukTcpFillWaitSlots(CRukTcpSocket* tcp, int mode, void** slots);
// Sets the ready marks a wake's event record tells, makes up again the events Winsock records
// only once, and returns the code of a reset that must follow a completed connect (0: none).
int RukTcpTakeEvents(CRukTcpSocket* tcp, int& mode, LONG& events, int* errors);
// The read step is about to call Notify_Read: a running close poll speeds up.
void RukTcpBeforeRead(CRukTcpSocket* tcp);
// FD_CLOSE arrived on a reading socket: the close poll's timer starts as the fallback (soon when
// a read was delivered in the same wake).
void RukTcpStartClosePoll(CRukTcpSocket* tcp, CRukFdSockets* registry, bool readDelivered);
// Whether the socket's close was recorded and is not acted on yet.
bool RukTcpClosePollRunning(CRukTcpSocket* tcp);
// One look for the end of a connection whose close was recorded (CRukTcpSocket::PollClose).
bool RukTcpPollClose(CRukTcpSocket* tcp, bool read);
// The write step: calls Notify_Write and returns its change word; *again tells whether the
// socket moved data, wants more and can take it, so that the thread must come round at once.
int RukTcpWriteStep(CRukTcpSocket* tcp, bool* again);
// The connect step on FD_CONNECT: completes the connect; returns the change word.
int RukTcpConnectCompleted(CRukTcpSocket* tcp);
