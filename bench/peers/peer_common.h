/* What the Linux benchmark peers share: a monotonic clock, failing loudly, number arguments,
 * address texts, listening sockets and the stop signals. Each peer is one small C program; this
 * header keeps them short. */
#ifndef PEER_COMMON_H
#define PEER_COMMON_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "peer_portable.h"

/* Seconds on the monotonic clock. */
static inline double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Prints the program's name, the message and the system's reason (when errno is set), then
 * ends with exit code 1. */
static inline void die(const char* program, const char* format, ...)
{
    int saved = errno;
    va_list args;
    fprintf(stderr, "%s: ", program);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    if (saved != 0)
        fprintf(stderr, ": %s", strerror(saved));
    fprintf(stderr, "\n");
    exit(1);
}

/* A whole number argument; anything else ends the program. */
static inline long long number_arg(const char* program, const char* text)
{
    char* end;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) {
        errno = 0;
        die(program, "not a whole number: %s", text);
    }
    return value;
}

/* Fills an IPv4 or IPv6 socket address from an address text and a port; returns its length.
 * Anything else ends the program. */
static inline socklen_t address_arg(const char* program, const char* text, int port, struct sockaddr_storage* out)
{
    int length = fill_address(text, port, out);
    if (length == 0) {
        errno = 0;
        die(program, "not an IPv4 or IPv6 address: %s", text);
    }
    return (socklen_t)length;
}

/* An IPv4 UDP socket on PORT of every address with an 8 MiB receive buffer, joined to GROUP on
 * the system's interface unless GROUP is "-"; prints "ready RCVBUF" (the buffer the system
 * granted) once it listens. */
static inline int listen_udp(const char* program, int port, const char* group)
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

/* Set by SIGINT or SIGTERM once stop_on_signals has run: the peer ends its loop. */
static volatile sig_atomic_t peer_stopped = 0;

static inline void on_stop_signal(int number)
{
    (void)number;
    peer_stopped = 1;
}

/* SIGINT and SIGTERM set peer_stopped instead of ending the program, so that it reports. */
static inline void stop_on_signals(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
}

/* A TCP socket listening on the address and port (0: the system chooses); prints
 * "listening PORT" with the port it got, so that the benchmark knows where to connect. */
static inline int listen_tcp(const char* program, const char* address, int port)
{
    struct sockaddr_storage where;
    socklen_t length = address_arg(program, address, port, &where);
    int listener = socket(where.ss_family, SOCK_STREAM, 0);
    int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, (struct sockaddr*)&where, length) != 0 || listen(listener, 1) != 0)
        die(program, "cannot listen on %s port %d", address, port);
    if (getsockname(listener, (struct sockaddr*)&where, &length) != 0)
        die(program, "getsockname");
    printf("listening %d\n", ntohs(((struct sockaddr_in*)&where)->sin_port));
    fflush(stdout);
    return listener;
}

/* Accepts one connection, waiting at most the given seconds, so that a peer that never comes
 * cannot hang the benchmark; reads and writes on it give up after as long. */
static inline int accept_within(const char* program, int listener, int seconds)
{
    struct pollfd ready = {listener, POLLIN, 0};
    if (poll(&ready, 1, seconds * 1000) != 1)
        die(program, "no connection within %d s", seconds);
    int connection = accept(listener, NULL, NULL);
    if (connection < 0)
        die(program, "accept");
    struct timeval limit = {seconds, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return connection;
}

#endif
