/* What the Winsock reference peers share: failing loudly, number and address arguments, and the
 * wait for a socket's network events. They are the smallest Windows programs that do the work of
 * the Windows build in the same model (a non-blocking socket selected with WSAEventSelect, one
 * WaitForMultipleObjects per wake, WSAEnumNetworkEvents), so that what the build costs beyond
 * that model shows as the ratio to them. Cross-built with mingw-w64 and run under Wine. */
#ifndef WS_COMMON_H
#define WS_COMMON_H

#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer_portable.h"

/* A peer that hears nothing for this long gives up, so that a benchmark never hangs. */
#define WS_WAIT_MS 60000

/* Prints the program's name, the message and the last Winsock error (when there is one), then
 * ends with exit code 1. */
static inline void ws_die(const char* program, const char* format, ...)
{
    int code = WSAGetLastError();
    va_list args;
    fprintf(stderr, "%s: ", program);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    if (code != 0)
        fprintf(stderr, ": error %d", code);
    fprintf(stderr, "\n");
    exit(1);
}

/* A whole number argument; anything else ends the program. */
static inline long long ws_number(const char* program, const char* text)
{
    char* end;
    long long value = _strtoi64(text, &end, 10);
    if (end == text || *end != '\0' || value < 0) {
        WSASetLastError(0);
        ws_die(program, "not a whole number: %s", text);
    }
    return value;
}

/* Starts Winsock 2.2. */
static inline void ws_start(const char* program)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        ws_die(program, "WSAStartup");
}

/* Fills an IPv4 or IPv6 socket address from an address text and a port; returns its length.
 * Anything else ends the program. */
static inline int ws_address(const char* program, const char* text, int port, struct sockaddr_storage* out)
{
    int length = fill_address(text, port, out);
    if (length == 0) {
        WSASetLastError(0);
        ws_die(program, "not an IPv4 or IPv6 address: %s", text);
    }
    return length;
}

/* Opens a file with the C runtime, unbuffered as the measured program opens its files: each
 * block is one read or write of the system. */
static inline FILE* ws_open(const char* program, const char* name, const char* mode)
{
    FILE* file = fopen(name, mode);
    if (file == NULL)
        ws_die(program, "cannot open %s", name);
    setvbuf(file, NULL, _IONBF, 0);
    return file;
}

/* Waits for the socket's event and returns the network events recorded since the last call;
 * their error codes go to `errors`. Gives up after WS_WAIT_MS without any. */
static inline long ws_wait(const char* program, SOCKET s, WSAEVENT event, int* errors)
{
    WSANETWORKEVENTS record;
    if (WaitForMultipleObjects(1, &event, FALSE, WS_WAIT_MS) != WAIT_OBJECT_0)
        ws_die(program, "no network event within %d ms", WS_WAIT_MS);
    if (WSAEnumNetworkEvents(s, event, &record) != 0)
        ws_die(program, "WSAEnumNetworkEvents");
    memcpy(errors, record.iErrorCode, sizeof record.iErrorCode);
    return record.lNetworkEvents;
}

/* A TCP connection to ADDRESS PORT on a non-blocking socket selected for `events` (FD_CONNECT
 * is added); returns once the connection is made. */
static inline SOCKET ws_connect(const char* program, const char* address, int port, WSAEVENT event, long events)
{
    struct sockaddr_storage where;
    int length = ws_address(program, address, port, &where);
    SOCKET s = socket(where.ss_family, SOCK_STREAM, IPPROTO_TCP);
    int on = 1;
    int errors[FD_MAX_EVENTS];
    if (s == INVALID_SOCKET)
        ws_die(program, "socket");
    /* Small writes leave at once, as in the program measured against this peer. */
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on);
    if (WSAEventSelect(s, event, events | FD_CONNECT) != 0)
        ws_die(program, "WSAEventSelect");
    if (connect(s, (struct sockaddr*)&where, length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK)
        ws_die(program, "connect to %s port %d", address, port);
    while (!(ws_wait(program, s, event, errors) & FD_CONNECT)) {
    }
    if (errors[FD_CONNECT_BIT] != 0) {
        WSASetLastError(errors[FD_CONNECT_BIT]);
        ws_die(program, "connect to %s port %d", address, port);
    }
    /* The enumeration may have taken an FD_WRITE or FD_READ with the connect: the caller tries
     * its first send or receive before it waits. */
    return s;
}

#endif
