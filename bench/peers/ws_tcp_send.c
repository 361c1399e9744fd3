/* Winsock TCP sender: the reference for the Windows build's upload. Connects, then sends FILE in
 * 256 KiB blocks read with the C runtime (unbuffered), each send until Winsock would block, then
 * waits for FD_WRITE; once everything is sent it waits for the peer to close, as the measured
 * program does.
 *
 *   ws_tcp_send ADDRESS PORT FILE
 *
 * Prints "sent N" at the end. */
#include "ws_common.h"

#define BLOCK (256 * 1024)

static const char* const program = "ws_tcp_send";

int main(int argc, char** argv)
{
    static char block[BLOCK];
    long long sent = 0;
    int pending = 0, start = 0, more = 1;
    int errors[FD_MAX_EVENTS];
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT FILE\n", program);
        return 2;
    }
    FILE* input = ws_open(program, argv[3], "rb");
    ws_start(program);
    WSAEVENT event = WSACreateEvent();
    SOCKET s = ws_connect(program, argv[1], (int)ws_number(program, argv[2]), event, FD_WRITE | FD_CLOSE);
    for (;;) {
        while (pending > 0 || more) {
            if (pending == 0) {
                pending = (int)fread(block, 1, BLOCK, input);
                start = 0;
                more = pending == BLOCK;
                if (pending == 0)
                    break;
            }
            int n = send(s, block + start, pending, 0);
            if (n == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK)
                    ws_die(program, "send after %lld bytes", sent);
                break;
            }
            sent += n;
            start += n;
            pending -= n;
        }
        long events = ws_wait(program, s, event, errors);
        if (events & FD_CLOSE)
            break;
    }
    if (pending > 0 || more)
        ws_die(program, "the peer closed after %lld bytes", sent);
    closesocket(s);
    WSACleanup();
    fclose(input);
    printf("sent %lld\n", sent);
    return 0;
}
