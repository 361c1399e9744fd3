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

#include <signal.h>

#define BATCH 64
#define DATAGRAM 65536
#define FIRST_WAIT_MS 60000

static const char* const program = "udp_sink";
static volatile sig_atomic_t stopped = 0;

static void on_signal(int number)
{
    stopped = 1;
}

static int open_socket(int port, const char* group)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    int buffer = 8 << 20;
    struct sockaddr_in where;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_port = htons((unsigned short)port);
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
        bind(s, (struct sockaddr*)&where, sizeof where) != 0)
        die(program, "cannot listen on port %d", port);
    if (strcmp(group, "-") != 0) {
        struct ip_mreq join;
        memset(&join, 0, sizeof join);
        if (inet_pton(AF_INET, group, &join.imr_multiaddr) != 1 ||
            setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
            die(program, "cannot join %s", group);
    }
    socklen_t length = sizeof buffer;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, &length);
    printf("ready %d\n", buffer);
    fflush(stdout);
    return s;
}

/* The number k of a datagram "Data #k", or 0 when it is something else. */
static long long number_of(const char* data, int length)
{
    static const char prefix[] = "Data #";
    const int skip = (int)sizeof prefix - 1;
    if (length <= skip || memcmp(data, prefix, (size_t)skip) != 0)
        return 0;
    long long k = 0;
    for (int i = skip; i < length && data[i] >= '0' && data[i] <= '9' && k < 1000000000000LL; ++i)
        k = k * 10 + (data[i] - '0');
    return k;
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s PORT GROUP COUNT [IDLE-MS]\n", program);
        return 2;
    }
    const long long count = number_arg(program, argv[3]);
    const int idleMs = argc == 5 ? (int)number_arg(program, argv[4]) : 500;
    unsigned char* seen = calloc((size_t)count / 8 + 1, 1);
    if (seen == NULL)
        die(program, "no memory for %lld numbers", count);
    static char data[BATCH][DATAGRAM];
    static struct iovec piece[BATCH];
    static struct mmsghdr message[BATCH];
    for (int i = 0; i < BATCH; ++i) {
        piece[i].iov_base = data[i];
        piece[i].iov_len = DATAGRAM;
        message[i].msg_hdr.msg_iov = &piece[i];
        message[i].msg_hdr.msg_iovlen = 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    int s = open_socket((int)number_arg(program, argv[1]), argv[2]);
    long long received = 0, distinct = 0, other = 0, bytes = 0;
    while (!stopped && distinct < count) {
        struct pollfd ready = {s, POLLIN, 0};
        int got = poll(&ready, 1, received == 0 && other == 0 ? FIRST_WAIT_MS : idleMs);
        if (got == 0)
            break;
        if (got < 0)
            continue; /* a signal: the loop's test decides */
        int n = recvmmsg(s, message, BATCH, MSG_DONTWAIT, NULL);
        for (int i = 0; i < n; ++i) {
            const int length = (int)message[i].msg_len;
            const long long k = number_of(data[i], length);
            bytes += length;
            if (k < 1 || k > count) {
                ++other;
                continue;
            }
            ++received;
            if (!(seen[k / 8] & (1u << (k % 8)))) {
                seen[k / 8] |= (unsigned char)(1u << (k % 8));
                ++distinct;
            }
        }
    }
    printf("received %lld distinct %lld lost %lld other %lld bytes %lld\n", received, distinct, count - distinct, other,
           bytes);
    return 0;
}
