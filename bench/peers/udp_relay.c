/* UDP relay: the reference for the program's multicast relay. Joins GROUP on IPv4 port PORT
 * with an 8 MiB receive buffer and copies every datagram, unchanged, to GROUP on PORT+1 and
 * PORT+2 with TTL 0: it takes up to 64 waiting datagrams per wake with recvmmsg and sends each
 * batch's copies to both destinations with sendmmsg.
 *
 *   udp_relay PORT GROUP
 *
 * Prints "ready RCVBUF" once it listens. Runs until SIGINT or SIGTERM, then prints
 * "received R bytes B sent S". */
#define _GNU_SOURCE
#include "peer_common.h"

#define BATCH 64
#define DATAGRAM 65536
#define COPIES 2

static const char* const program = "udp_relay";

static int open_sender(void)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    unsigned char ttl = 0;
    if (s < 0 || setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        die(program, "cannot make the sending socket");
    return s;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT GROUP\n", program);
        return 2;
    }
    const int port = (int)number_arg(program, argv[1]);
    struct in_addr group;
    if (inet_pton(AF_INET, argv[2], &group) != 1)
        die(program, "not an IPv4 group: %s", argv[2]);
    static char data[BATCH][DATAGRAM];
    static struct iovec piece[BATCH];
    static struct mmsghdr in[BATCH], out[BATCH * COPIES];
    static struct sockaddr_in to[COPIES];
    for (int c = 0; c < COPIES; ++c) {
        to[c].sin_family = AF_INET;
        to[c].sin_addr = group;
        to[c].sin_port = htons((unsigned short)(port + 1 + c));
    }
    for (int i = 0; i < BATCH; ++i) {
        piece[i].iov_base = data[i];
        in[i].msg_hdr.msg_iov = &piece[i];
        in[i].msg_hdr.msg_iovlen = 1;
    }
    stop_on_signals();
    int receiver = listen_udp(program, port, argv[2]);
    int sender = open_sender();
    long long received = 0, bytes = 0, sent = 0;
    while (!peer_stopped) {
        struct pollfd ready = {receiver, POLLIN, 0};
        if (poll(&ready, 1, -1) <= 0)
            continue; /* a signal: the loop's test decides */
        for (int i = 0; i < BATCH; ++i)
            piece[i].iov_len = DATAGRAM;
        int n = recvmmsg(receiver, in, BATCH, MSG_DONTWAIT, NULL);
        if (n <= 0)
            continue;
        /* Both copies of each datagram, in the order they came. */
        for (int i = 0; i < n; ++i) {
            piece[i].iov_len = in[i].msg_len;
            bytes += in[i].msg_len;
            for (int c = 0; c < COPIES; ++c) {
                struct msghdr* h = &out[i * COPIES + c].msg_hdr;
                h->msg_name = &to[c];
                h->msg_namelen = sizeof to[c];
                h->msg_iov = &piece[i];
                h->msg_iovlen = 1;
            }
        }
        received += n;
        for (int done = 0; done < n * COPIES;) {
            int m = sendmmsg(sender, out + done, (unsigned)(n * COPIES - done), 0);
            if (m <= 0) {
                ++done; /* a copy that cannot be sent is lost, as in any relay */
                continue;
            }
            done += m;
            sent += m;
        }
    }
    printf("received %lld bytes %lld sent %lld\n", received, bytes, sent);
    return 0;
}
