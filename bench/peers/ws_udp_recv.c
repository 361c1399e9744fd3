/* Winsock UDP receiver: the reference for the Windows build's datagram receive. Joins GROUP on
 * IPv4 port PORT with an 8 MiB receive buffer and takes every waiting datagram with recvfrom on
 * each FD_READ, counting the datagrams "Data #k" (1 <= k <= COUNT) by number.
 *
 *   ws_udp_recv PORT GROUP COUNT [IDLE-MS]
 *
 * Prints "ready RCVBUF" once it listens. Ends when every number has arrived, when nothing has
 * come for IDLE-MS (default 500) after the first datagram, or after WS_WAIT_MS without any; then
 * prints "received R distinct D lost L other O bytes B", as the Linux sink does. */
#include "ws_common.h"

#define DATAGRAM 65536

static const char* const program = "ws_udp_recv";

static SOCKET open_socket(int port, const char* group)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int on = 1, buffer = 8 << 20, length = sizeof buffer;
    struct sockaddr_in where;
    struct ip_mreq join;
    memset(&where, 0, sizeof where);
    where.sin_family = AF_INET;
    where.sin_port = htons((unsigned short)port);
    if (s == INVALID_SOCKET || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char*)&on, sizeof on) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, (const char*)&buffer, sizeof buffer) != 0 ||
        bind(s, (struct sockaddr*)&where, sizeof where) != 0)
        ws_die(program, "cannot listen on port %d", port);
    memset(&join, 0, sizeof join);
    if (inet_pton(AF_INET, group, &join.imr_multiaddr) != 1 ||
        setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, (const char*)&join, sizeof join) != 0)
        ws_die(program, "cannot join %s", group);
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, (char*)&buffer, &length);
    printf("ready %d\n", buffer);
    fflush(stdout);
    return s;
}

int main(int argc, char** argv)
{
    static char data[DATAGRAM];
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s PORT GROUP COUNT [IDLE-MS]\n", program);
        return 2;
    }
    const DWORD idleMs = argc == 5 ? (DWORD)ws_number(program, argv[4]) : 500;
    struct tally t;
    if (!tally_start(&t, ws_number(program, argv[3])))
        ws_die(program, "no memory for %s numbers", argv[3]);
    ws_start(program);
    SOCKET s = open_socket((int)ws_number(program, argv[1]), argv[2]);
    WSAEVENT event = WSACreateEvent();
    if (WSAEventSelect(s, event, FD_READ) != 0)
        ws_die(program, "WSAEventSelect");
    while (t.distinct < t.expected) {
        WSANETWORKEVENTS record;
        DWORD limit = t.received == 0 && t.other == 0 ? WS_WAIT_MS : idleMs;
        if (WaitForMultipleObjects(1, &event, FALSE, limit) != WAIT_OBJECT_0)
            break;
        if (WSAEnumNetworkEvents(s, event, &record) != 0)
            ws_die(program, "WSAEnumNetworkEvents");
        int length;
        while ((length = recvfrom(s, data, DATAGRAM, 0, NULL, NULL)) >= 0)
            tally_add(&t, data, length);
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            ws_die(program, "recvfrom");
    }
    tally_print(&t);
    closesocket(s);
    WSACleanup();
    return 0;
}
