// What the datagram tools (the UDP and multicast receivers and senders, and the relay) share.
#pragma once

#include "MyToolPeriods.h"
#include "socket2/CRukUdpSocket.h"
#include "text/CRukString.h"

#include <cstdint>

// Datagrams a sender sends.
const int32_t kDatagrams = 20;
// Largest datagram the receivers and senders take; their buffers hold one more byte for the
// terminating zero.
const int kMaxDatagram = 10239;
// Datagrams one read event takes at most: enough to empty a busy socket's queue in a few events,
// few enough that the timers and the other sockets of the thread get their turn in between.
const int kDatagramsPerEvent = 64;

// Takes the datagrams already waiting on a socket in one read event, at most kDatagramsPerEvent
// of them (each one waking the thread costs more than receiving it, and the budget lets the
// timers and other sockets in between). place(count) gives where the next one goes, or null when
// there is no room for it; took(place, length) counts it. A read event can find nothing left (an
// earlier event took it): that counts no datagram. Returns the number taken.
template <class Place, class Took>
int TakeWaitingDatagrams(CRukUdpSocket& socket, int maxLength, Place place, Took took)
{
    int count = 0;
    while (count < kDatagramsPerEvent) {
        char* buffer = place(count);
        if (buffer == nullptr)
            break;
        const int length = socket.RecvFromIfWaiting(buffer, maxLength);
        if (length < 0)
            break;
        took(buffer, length);
        ++count;
    }
    return count;
}

// A receiver's statistics line (without its end of line), printed by its timer when the count
// changed: "N datagrams, B bytes received", the numbers grouped in thousands.
inline CRukString ReceiveTotals(int64_t datagrams, int64_t bytes)
{
    return CRukString::Formatted("%,D datagrams, %,D bytes received", datagrams, bytes);
}
