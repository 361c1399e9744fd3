"""The sinks: `/tcpr --discard` counts what arrives and sends nothing back, with the receiver's
lines and summary; the TCP client with `--recv-only` sends nothing and does not half-close when
standard input ends, so that a peer that stops sending once it reads the end still delivers all it
has. Checks exact lines, byte counts and exit codes. Runs natively and as nettest.exe under Wine."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import nettest_e2e as e2e
from test_tcp_receiver import Receiver, closed_line, grouped, RUN_TIMEOUT

DOWNLOAD_BYTES = 50000000


def pattern_block(offset, length):
    """Bytes offset to offset + length of the peer's stream: the low byte of each position's
    multiple of 7, so that a lost or repeated block shows."""
    return bytes(((offset + i) * 7) & 0xFF for i in range(length))


class StopsWhenItReadsTheEnd:
    """A TCP peer on loopback that, once a client connects, sends DOWNLOAD_BYTES bytes while it
    reads; when it reads the end of the client's stream it stops sending and closes. The bytes it
    sent are in sent."""

    def __init__(self, case):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.sent = 0
        self.saw_end = False
        case.addCleanup(self.listener.close)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.listener.settimeout(RUN_TIMEOUT)
        conn, _ = self.listener.accept()
        conn.setblocking(False)
        block = pattern_block(0, 7 * 256 * 64)
        import select
        while self.sent < DOWNLOAD_BYTES:
            readable, writable, _ = select.select([conn], [conn], [], RUN_TIMEOUT)
            if readable:
                try:
                    data = conn.recv(65536)
                except (BlockingIOError, ConnectionError):
                    data = b"x"
                if not data:
                    self.saw_end = True
                    break
            if writable:
                # The pattern repeats every 256 bytes, so a block that starts on such a boundary
                # continues it.
                start = self.sent % 256
                want = min(len(block) - start, DOWNLOAD_BYTES - self.sent)
                try:
                    self.sent += conn.send(block[start:start + want])
                except BlockingIOError:
                    pass
        conn.close()


class TcpSinks(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-sinks-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_a_discarding_receiver_counts_and_sends_nothing_back(self):
        size = 5 << 20
        data = os.urandom(size)
        receiver = Receiver(self, "--discard")
        conn = receiver.connect()
        got = bytearray()

        def read():
            conn.settimeout(RUN_TIMEOUT)
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                got.extend(chunk)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        conn.sendall(data)
        conn.shutdown(socket.SHUT_WR)
        reader.join(RUN_TIMEOUT)
        self.assertFalse(reader.is_alive(), "the receiver closed its side")
        conn.close()
        self.assertEqual(len(got), 0, "nothing came back")
        port = receiver.accepted_port(1)
        closed = closed_line(1, port, size, 0)
        self.assertTrue(receiver.wait(lambda ls: closed in ls), receiver.run.out_lines())
        total = "1 connections, %s bytes received" % grouped(size)
        self.assertTrue(receiver.wait(lambda ls: total in ls, timeout=10), receiver.run.out_lines())
        code, out, err = receiver.stop()
        self.assertEqual([l for l in out if not re.match(r"^[\d,]+ connections, [\d,]+ bytes received$", l)],
                         ["TCP receiver is created on :::%d" % receiver.port,
                          "Accepted#1: from ::ffff:7f00:1:%d" % port, closed])
        self.assertEqual(err[0], "--- TCP receiver on [::]:%d ---" % receiver.port)
        self.assertRegex(err[1], r"^#1 from \[::ffff:7f00:1\]:%d: 5,242,880 bytes received, 0 echoed, closed, "
                         r"\d+\.\d{3} s$" % port)
        self.assertEqual(err[2], "1 connections, 5,242,880 bytes received, 0 echoed")

    def download(self, *options):
        peer = StopsWhenItReadsTheEnd(self)
        out = os.path.join(self.dir, "out.bin")
        client = subprocess.run(e2e.command("127.0.0.1:%d" % peer.port, "stdin", "out.bin", *options), cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=RUN_TIMEOUT * 2)
        peer.thread.join(RUN_TIMEOUT)
        with open(out, "rb") as f:
            stored = f.read()
        return client, peer, stored

    def test_a_receive_only_client_keeps_its_sending_side_open(self):
        client, peer, stored = self.download("--recv-only")
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertFalse(peer.saw_end, "the client never half-closed")
        self.assertEqual(peer.sent, DOWNLOAD_BYTES)
        self.assertEqual(len(stored), DOWNLOAD_BYTES)
        self.assertTrue(stored == pattern_block(0, DOWNLOAD_BYTES), "the download is byte-exact")
        self.assertEqual(e2e.program_lines(client.stderr)[-1], "connection closed by the peer")

    def test_without_it_the_end_of_standard_input_half_closes(self):
        """The fixture shows the fault: the same peer, without --recv-only, reads the end at once
        and stops sending."""
        client, peer, stored = self.download()
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertTrue(peer.saw_end)
        self.assertLess(len(stored), DOWNLOAD_BYTES)

    def test_the_options_are_described_and_name_their_tool(self):
        code, out, err = e2e.run("--help")
        self.assertEqual(code, 0)
        help_lines = e2e.lines(out)
        for option in ("--recv-only", "--discard"):
            self.assertTrue(any(l.startswith("  " + option + " ") for l in help_lines), help_lines)
        # A refused connection ends the client at once; the option that is not its own is named.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        code, out, err = e2e.run("127.0.0.1:%d" % port, "--discard", timeout=RUN_TIMEOUT)
        self.assertIn("warning: --discard applies to /tcpr only", e2e.program_lines(err))


if __name__ == "__main__":
    e2e.main()
