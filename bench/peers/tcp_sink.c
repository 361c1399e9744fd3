/* TCP sink: accepts one connection, reads it in 1 MiB blocks until the expected number of bytes
 * has arrived (or the sender closes), then closes it, so that a sender that waits for its peer
 * to close ends too. Reports the bytes and the time from the accept to the last byte.
 *
 *   tcp_sink ADDRESS PORT BYTES [COPY-FILE]
 *
 * PORT 0 lets the system choose. Prints "listening PORT" once it listens, and at the end
 * "bytes N seconds S". With COPY-FILE the bytes are also written there, for checking. */
#include "peer_common.h"

#include <fcntl.h>

#define BLOCK (1 << 20)
#define WAIT_SECONDS 60

static const char* const program = "tcp_sink";

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS PORT BYTES [COPY-FILE]\n", program);
        return 2;
    }
    const long long expected = number_arg(program, argv[3]);
    int copy = -1;
    if (argc == 5 && (copy = open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0)
        die(program, "cannot create %s", argv[4]);
    static char block[BLOCK];
    int listener = listen_tcp(program, argv[1], (int)number_arg(program, argv[2]));
    int connection = accept_within(program, listener, WAIT_SECONDS);
    const double start = now_seconds();
    double last = start;
    long long got = 0;
    while (got < expected) {
        ssize_t n = read(connection, block, BLOCK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            die(program, "read after %lld bytes", got);
        if (n == 0)
            break;
        got += n;
        last = now_seconds();
        if (copy >= 0 && write(copy, block, (size_t)n) != n)
            die(program, "cannot write the copy");
    }
    close(connection);
    close(listener);
    if (copy >= 0)
        close(copy);
    printf("bytes %lld seconds %.6f\n", got, last - start);
    return 0;
}
