/* What the Linux peers and the Winsock peers share, in plain C over the sockets API both
 * systems have: address texts and the tally of numbered datagrams "Data #k". Included after the
 * system's socket headers (peer_common.h or ws_common.h). */
#ifndef PEER_PORTABLE_H
#define PEER_PORTABLE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Fills an IPv4 or IPv6 socket address from an address text and a port; returns its length, or
 * 0 when the text is neither. */
static inline int fill_address(const char* text, int port, struct sockaddr_storage* out)
{
    struct sockaddr_in* v4 = (struct sockaddr_in*)out;
    struct sockaddr_in6* v6 = (struct sockaddr_in6*)out;
    memset(out, 0, sizeof *out);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((unsigned short)port);
        return (int)sizeof *v4;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((unsigned short)port);
        return (int)sizeof *v6;
    }
    return 0;
}

/* The count of datagrams "Data #k" (1 <= k <= expected) by number, so that losses, repeats
 * and stray datagrams are told apart. */
struct tally {
    long long expected, received, distinct, other, bytes;
    /* One bit per number: whether it has come. */
    unsigned char* seen;
};

/* A tally for `expected` numbers; false when there is no memory for it. */
static inline int tally_start(struct tally* t, long long expected)
{
    memset(t, 0, sizeof *t);
    t->expected = expected;
    t->seen = (unsigned char*)calloc((size_t)expected / 8 + 1, 1);
    return t->seen != NULL;
}

/* The number k of a datagram "Data #k", or 0 when it is something else. */
static inline long long datagram_number(const char* data, int length)
{
    static const char prefix[] = "Data #";
    const int skip = (int)sizeof prefix - 1;
    long long k = 0;
    if (length <= skip || memcmp(data, prefix, (size_t)skip) != 0)
        return 0;
    for (int i = skip; i < length && data[i] >= '0' && data[i] <= '9' && k < 1000000000000LL; ++i)
        k = k * 10 + (data[i] - '0');
    return k;
}

/* Counts one datagram. */
static inline void tally_add(struct tally* t, const char* data, int length)
{
    const long long k = datagram_number(data, length);
    t->bytes += length;
    if (k < 1 || k > t->expected) {
        ++t->other;
        return;
    }
    ++t->received;
    if (!(t->seen[k / 8] & (1u << (k % 8)))) {
        t->seen[k / 8] |= (unsigned char)(1u << (k % 8));
        ++t->distinct;
    }
}

/* The final line: "received R distinct D lost L other O bytes B". */
static inline void tally_print(const struct tally* t)
{
    printf("received %lld distinct %lld lost %lld other %lld bytes %lld\n", t->received, t->distinct,
           t->expected - t->distinct, t->other, t->bytes);
    fflush(stdout);
}

#endif
