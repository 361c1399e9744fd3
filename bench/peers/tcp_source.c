/* TCP source: accepts one connection and sends it a file with sendfile (no copy through user
 * space, so the source is never the bottleneck), then closes its sending side and waits for the
 * client to close. The time runs from the accept to the client's close: a client closes once it
 * has taken (and stored) every byte, so this is the client's receiving speed.
 *
 *   tcp_source ADDRESS PORT FILE
 *
 * PORT 0 lets the system choose. Prints "listening PORT" once it listens, and at the end
 * "bytes N seconds S received M" (N: bytes sent; M: bytes the client sent, normally 0). */
#include "peer_common.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#define WAIT_SECONDS 60

static const char* const program = "tcp_source";

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT FILE\n", program);
        return 2;
    }
    int file = open(argv[3], O_RDONLY);
    struct stat info;
    if (file < 0 || fstat(file, &info) != 0)
        die(program, "cannot open %s", argv[3]);
    int listener = listen_tcp(program, argv[1], (int)number_arg(program, argv[2]));
    int connection = accept_within(program, listener, WAIT_SECONDS);
    const double start = now_seconds();
    off_t offset = 0;
    while (offset < info.st_size) {
        ssize_t n = sendfile(connection, file, &offset, (size_t)(info.st_size - offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die(program, "sendfile after %lld bytes", (long long)offset);
    }
    shutdown(connection, SHUT_WR);
    /* The client's close ends the measurement; anything it sends meanwhile is counted. */
    long long received = 0;
    char scratch[65536];
    for (;;) {
        ssize_t n = read(connection, scratch, sizeof scratch);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            die(program, "the client did not close within %d s", WAIT_SECONDS);
        if (n <= 0)
            break; /* end of file, or a reset: both mean the client has closed */
        received += n;
    }
    const double seconds = now_seconds() - start;
    close(connection);
    close(listener);
    close(file);
    printf("bytes %lld seconds %.6f received %lld\n", (long long)offset, seconds, received);
    return 0;
}
