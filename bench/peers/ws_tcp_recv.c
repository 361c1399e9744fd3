/* Winsock TCP receiver: the reference for the Windows build's download. Connects, then receives
 * in 256 KiB blocks until Winsock would block, writing each block with the C runtime (unbuffered)
 * to FILE, and waits for FD_READ or FD_CLOSE; ends when the peer has closed and everything is
 * read.
 *
 *   ws_tcp_recv ADDRESS PORT FILE
 *
 * Prints "received N" at the end. */
#include "ws_common.h"

#define BLOCK (256 * 1024)

static const char* const program = "ws_tcp_recv";

int main(int argc, char** argv)
{
    static char block[BLOCK];
    long long received = 0;
    int errors[FD_MAX_EVENTS];
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT FILE\n", program);
        return 2;
    }
    FILE* output = ws_open(program, argv[3], "wb");
    ws_start(program);
    WSAEVENT event = WSACreateEvent();
    SOCKET s = ws_connect(program, argv[1], (int)ws_number(program, argv[2]), event, FD_READ | FD_CLOSE);
    for (;;) {
        int n;
        while ((n = recv(s, block, BLOCK, 0)) > 0) {
            if (fwrite(block, 1, (size_t)n, output) != (size_t)n)
                ws_die(program, "cannot write %s", argv[3]);
            received += n;
        }
        if (n == 0)
            break;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            ws_die(program, "recv after %lld bytes", received);
        ws_wait(program, s, event, errors);
    }
    closesocket(s);
    WSACleanup();
    fclose(output);
    printf("received %lld\n", received);
    return 0;
}
