/* UDP source: sends COUNT numbered datagrams at a steady RATE per second. Each carries the text
 * "Data #k" (k from 1 to COUNT) with its zero byte, like the program's own senders, padded with
 * zero bytes to SIZE bytes (default 64). Multicast goes out with TTL 0, so it never leaves the
 * machine.
 *
 *   udp_source ADDRESS PORT RATE COUNT [SIZE]
 *
 * Pacing: the datagrams due by now are sent in batches (sendmmsg) and the source then sleeps
 * until the next millisecond on the absolute clock, so a late wake-up is caught up at once and
 * the average rate holds exactly. Prints "sent N seconds S rate R" at the end. */
#define _GNU_SOURCE
#include "peer_common.h"

#define BATCH 64
#define MAX_SIZE 65507
#define TEXT 64

static const char* const program = "udp_source";

/* The next batch: each datagram is its 64-byte text part and, for a larger SIZE, the shared
 * zero padding. */
struct batch {
    char text[BATCH][TEXT];
    struct iovec piece[BATCH][2];
    struct mmsghdr message[BATCH];
};

static int open_socket(const struct sockaddr_storage* to)
{
    int s = socket(to->ss_family, SOCK_DGRAM, 0);
    if (s < 0)
        die(program, "socket");
    unsigned char ttl = 0;
    if (to->ss_family == AF_INET && IN_MULTICAST(ntohl(((const struct sockaddr_in*)to)->sin_addr.s_addr)) &&
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        die(program, "IP_MULTICAST_TTL");
    return s;
}

static void prepare(struct batch* b, struct sockaddr_storage* to, socklen_t toLength, long long size)
{
    static char padding[MAX_SIZE];
    for (int i = 0; i < BATCH; ++i) {
        b->piece[i][0].iov_base = b->text[i];
        b->piece[i][0].iov_len = (size_t)(size < TEXT ? size : TEXT);
        b->piece[i][1].iov_base = padding;
        b->piece[i][1].iov_len = (size_t)(size > TEXT ? size - TEXT : 0);
        b->message[i].msg_hdr.msg_name = to;
        b->message[i].msg_hdr.msg_namelen = toLength;
        b->message[i].msg_hdr.msg_iov = b->piece[i];
        b->message[i].msg_hdr.msg_iovlen = 2;
    }
}

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: %s ADDRESS PORT RATE COUNT [SIZE]\n", program);
        return 2;
    }
    struct sockaddr_storage to;
    socklen_t toLength = address_arg(program, argv[1], (int)number_arg(program, argv[2]), &to);
    const long long rate = number_arg(program, argv[3]);
    const long long count = number_arg(program, argv[4]);
    const long long size = argc == 6 ? number_arg(program, argv[5]) : 64;
    if (rate == 0 || size < 16 || size > MAX_SIZE)
        die(program, "the rate must be above 0 and the size from 16 to %d", MAX_SIZE);
    int s = open_socket(&to);
    static struct batch b;
    prepare(&b, &to, toLength, size);
    const double begin = now_seconds();
    long long sent = 0;
    while (sent < count) {
        const double elapsed = now_seconds() - begin;
        long long due = (long long)(elapsed * (double)rate) + 1;
        if (due > count)
            due = count;
        while (sent < due) {
            int n = (int)(due - sent < BATCH ? due - sent : BATCH);
            for (int i = 0; i < n; ++i) {
                memset(b.text[i], 0, TEXT);
                snprintf(b.text[i], TEXT, "Data #%lld", sent + 1 + i);
            }
            int done = sendmmsg(s, b.message, (unsigned)n, 0);
            if (done < 0 && (errno == EINTR || errno == ENOBUFS))
                break; /* tried again on the next tick */
            if (done < 0)
                die(program, "sendmmsg after %lld datagrams", sent);
            sent += done;
        }
        /* Sleep until the next whole millisecond after the start. */
        const double next = begin + ((long long)(elapsed * 1000.0) + 1) / 1000.0;
        struct timespec until = {(time_t)next, (long)((next - (double)(time_t)next) * 1e9)};
        if (sent < count)
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL);
    }
    const double seconds = now_seconds() - begin;
    printf("sent %lld seconds %.6f rate %.0f\n", sent, seconds, seconds > 0 ? (double)sent / seconds : 0.0);
    return 0;
}
