// What the datagram tools (the UDP and multicast receivers and senders, and the relay) share.
#pragma once

#include "tools/MyToolPeriods.h"

#include "socket2/CRukUdpSocket.h"
#include "text/CRukString.h"

#include <cstdint>
#include <memory>

// Datagrams a sender sends without the load options.
const int32_t kDatagrams = 20;
// Largest datagram the receivers, the senders' answers and the relay take: the most a UDP
// datagram carries. Their buffers hold one more byte for the terminating zero.
const int kMaxDatagram = 65535;
// Datagrams one read event takes at most: enough to empty a busy socket's queue in a few events,
// few enough that the timers and the other sockets of the thread get their turn in between.
const int kDatagramsPerEvent = 64;
static_assert(kDatagramsPerEvent <= CRukUdpSocket::kMostWaiting, "one receive call takes an event's datagrams");

// Takes the datagrams already waiting on a socket in one read event, at most kDatagramsPerEvent
// of them (each one waking the thread costs more than receiving it, and the budget lets the
// timers and other sockets in between), in batches of as few system calls as the platform
// allows. place(i) gives where the i-th datagram of the event goes (a different room for each
// i below kDatagramsPerEvent), or null when there is no room for it; took(place, length)
// counts one, with its sender in the socket's source record; tooLong() is told of one that was
// longer than maxLength (gone, its sender in the source record) and says whether to take more
// (those of its batch that came after it are counted all the same). A read event can find
// nothing left (an earlier event took it): that counts no datagram. Returns the number taken.
template <class Place, class Took, class TooLong>
int TakeWaitingDatagrams(CRukUdpSocket& socket, int maxLength, Place place, Took took, TooLong tooLong)
{
    CRukUdpSocket::SDatagram batch[kDatagramsPerEvent];
    int count = 0;
    int tries = 0;
    bool more = true;
    while (more && tries < kDatagramsPerEvent) {
        int wanted = 0;
        while (tries + wanted < kDatagramsPerEvent && (batch[wanted].m_pBuffer = place(tries + wanted)) != nullptr)
            ++wanted;
        if (wanted == 0)
            break;
        const int received = socket.ReceiveWaiting(batch, wanted, maxLength);
        tries += received;
        // A batch short of what was asked for has emptied the queue.
        more = received == wanted;
        for (int i = 0; i < received; ++i) {
            socket.SetSource(batch[i]);
            if (batch[i].m_Length == CRukUdpSocket::eTooLong) {
                if (!tooLong())
                    more = false;
                continue;
            }
            took(batch[i].m_pBuffer, batch[i].m_Length);
            ++count;
        }
        socket.RaiseFailureAfterBatch();
    }
    return count;
}

// Room for the datagrams of one read event of a receiver (TakeWaitingDatagrams' place): one
// buffer of kMaxDatagram + 1 bytes (the terminating zero) for each, made on first use.
class CMyDatagramRoom {
public:
    // The i-th buffer, i below kDatagramsPerEvent. The thread of the socket that owns the room.
    char* At(int i)
    {
        if (m_pBytes == nullptr)
            m_pBytes.reset(new char[static_cast<size_t>(kDatagramsPerEvent) * (kMaxDatagram + 1)]);
        return m_pBytes.get() + static_cast<size_t>(i) * (kMaxDatagram + 1);
    }

private:
    // The buffers, one after the other; null until the first At. The owner's socket thread.
    std::unique_ptr<char[]> m_pBytes;
};

// The printable form of text (up to its zero byte) that the tools print for a payload: every
// control byte (0x01 to 0x1F except TAB, and 0x7F), every byte that is not part of a valid UTF-8
// sequence (a raw 0x9B among them) and each byte of an encoded C1 control (U+0080 to U+009F) as
// \xNN with two lower-case hex digits and a backslash as \\, so that what arrives from the
// network can neither act on a terminal nor break a report line in two; printable text and other
// UTF-8 stay as they are. Writes into out, which
// holds at least 4 * strlen(text) + 1 bytes, and returns out. Any thread.
const char* PrintableText(const char* text, char* out);

// Room for the printable form of the payloads a tool prints (PrintableText), grown to the
// longest text so far: a datagram's text may be up to kMaxDatagram bytes, too many for the stack.
class CMyPrintableRoom {
public:
    // The printable form of text (up to its zero byte), valid until the next call. The thread
    // of the socket that owns the room.
    const char* Of(const char* text);

private:
    std::unique_ptr<char[]> m_pBytes;
    size_t m_Size = 0;
};

// A receiver's statistics line (without its end of line), printed by its timer when the count
// changed: "N datagrams, B bytes received", the numbers grouped in thousands.
inline CRukString ReceiveTotals(int64_t datagrams, int64_t bytes)
{
    return CRukString::Formatted("%,D datagrams, %,D bytes received", datagrams, bytes);
}

// A sender's progress line under the load options (without its end of line), printed twice a
// second when it changed and once more at the end: "sent N datagrams".
inline CRukString SendProgress(int64_t sent)
{
    return CRukString::Formatted("sent %,D datagrams", sent);
}

// The UDP sender's: "sent N datagrams, M answered".
inline CRukString SendProgress(int64_t sent, int64_t answered)
{
    return CRukString::Formatted("sent %,D datagrams, %,D answered", sent, answered);
}

// For a receiver given port 0, says on standard error which port the system chose:
// "UDP receiver: the system chose port 40123".
void ShowChosenPort(const char* tool, uint16_t port, const CRukSocket& socket);

// The progress line of a sender whose datagrams are answered ("/udps", "/stamps"), printed when
// it changed since the last one. The sender's socket thread.
class CMyAnsweredProgress {
public:
    void Show(int64_t sent, int64_t answered);

private:
    // Datagrams sent and answered at the last line; -1 before the first.
    int64_t m_ShownSent = -1;
    int64_t m_ShownAnswered = -1;
};
