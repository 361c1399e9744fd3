/* UDP sink: the lossless reference. Receives with recvmmsg into an 8 MiB socket buffer and
 * counts the datagrams "Data #k" (1 <= k <= COUNT) by number, so that losses, duplicates and
 * stray datagrams are told apart.
 *
 *   udp_sink PORT GROUP COUNT [IDLE-MS]
 *
 * Listens on IPv4 port PORT of every address; GROUP is a multicast group to join on the
 * system's interface, or "-" for none. Prints "ready RCVBUF" (the buffer the system granted)
 * once it listens. Ends when every number has arrived, when nothing has come for IDLE-MS
 * (default 500) after the first datagram, after 60 s without any, or on SIGINT/SIGTERM; then
 * prints "received R distinct D lost L other O bytes B". */
#define _GNU_SOURCE
#include "peer_common.h"

#define BATCH 64
#define DATAGRAM 65536
#define FIRST_WAIT_MS 60000

static const char* const program = "udp_sink";

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s PORT GROUP COUNT [IDLE-MS]\n", program);
        return 2;
    }
    const int idleMs = argc == 5 ? (int)number_arg(program, argv[4]) : 500;
    struct tally t;
    if (!tally_start(&t, number_arg(program, argv[3])))
        die(program, "no memory for %s numbers", argv[3]);
    static char data[BATCH][DATAGRAM];
    static struct iovec piece[BATCH];
    static struct mmsghdr message[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        piece[i].iov_base = data[i];
        piece[i].iov_len = DATAGRAM;
        message[i].msg_hdr.msg_iov = &piece[i];
        message[i].msg_hdr.msg_iovlen = 1;
    }
    stop_on_signals();
    int s = listen_udp(program, (int)number_arg(program, argv[1]), argv[2]);
    while (!peer_stopped && t.distinct < t.expected) {
        struct pollfd ready = {s, POLLIN, 0};
        int got = poll(&ready, 1, t.received == 0 && t.other == 0 ? FIRST_WAIT_MS : idleMs);
        if (got == 0)
            break;
        if (got < 0)
            continue; /* a signal: the loop's test decides */
        int n = recvmmsg(s, message, BATCH, MSG_DONTWAIT, NULL);
        for (int i = 0; i < n; ++i)
            tally_add(&t, data[i], (int)message[i].msg_len);
    }
    tally_print(&t);
    return 0;
}
