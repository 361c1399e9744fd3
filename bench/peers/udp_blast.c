/* UDP sender loop: the reference for a sender that sends as fast as its socket takes the
 * datagrams. Sends COUNT numbered datagrams, each the text "Data #k" (k from 1) with its zero
 * byte and zero padding to SIZE bytes, one sendto each, from a non-blocking socket that waits in
 * poll when a send would block (no datagram is dropped at the sender). Multicast goes out with
 * TTL 0, so it never leaves the machine.
 *
 *   udp_blast ADDRESS PORT COUNT SIZE
 *
 * Prints "sent N seconds S rate R": S from the first datagram to the last, R the datagrams after
 * the first over that time, as nettest's senders report theirs. */
#define _GNU_SOURCE
#include "peer_common.h"

#include <fcntl.h>

#define MAX_SIZE 65507

static const char* const program = "udp_blast";

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS PORT COUNT SIZE\n", program);
        return 2;
    }
    struct sockaddr_storage to;
    socklen_t toLength = address_arg(program, argv[1], (int)number_arg(program, argv[2]), &to);
    const long long count = number_arg(program, argv[3]);
    const long long size = number_arg(program, argv[4]);
    if (count < 2 || size < 16 || size > MAX_SIZE)
        die(program, "the count must be at least 2 and the size from 16 to %d", MAX_SIZE);
    int s = socket(to.ss_family, SOCK_DGRAM, 0);
    if (s < 0 || fcntl(s, F_SETFL, O_NONBLOCK) != 0)
        die(program, "socket");
    unsigned char ttl = 0;
    if (to.ss_family == AF_INET && IN_MULTICAST(ntohl(((struct sockaddr_in*)&to)->sin_addr.s_addr)) &&
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        die(program, "IP_MULTICAST_TTL");
    static char payload[MAX_SIZE];
    double first = 0, last = 0;
    for (long long k = 1; k <= count;) {
        const double stamp = now_seconds();
        snprintf(payload, sizeof payload, "Data #%lld", k);
        if (sendto(s, payload, (size_t)size, 0, (struct sockaddr*)&to, toLength) < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                die(program, "sendto after %lld datagrams", k - 1);
            struct pollfd room = {s, POLLOUT, 0};
            poll(&room, 1, 1000);
            continue;
        }
        if (k == 1)
            first = stamp;
        last = stamp;
        ++k;
    }
    const double seconds = last - first;
    printf("sent %lld seconds %.6f rate %.0f\n", count, seconds, seconds > 0 ? (double)(count - 1) / seconds : 0.0);
    return 0;
}
