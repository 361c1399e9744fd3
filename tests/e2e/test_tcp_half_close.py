"""The TCP terminal client's --half-close: once the input file is sent, the client half-closes its
sending side, goes on storing what the peer sends and ends by itself when the peer closes, against
a sink, an echo peer that answers only at the end (both small peers and socat), and a peer that
half-closes first, which must not cut the upload short. Runs natively and as nettest.exe under
Wine."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import nettest_e2e as e2e
import tcp_peer

RUN_TIMEOUT = 90


class HalfClose(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-half-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.size = (1 << 20) if e2e.under_wine() else (3 << 20)
        self.data = os.urandom(self.size)
        with open(self.path("in.bin"), "wb") as f:
            f.write(self.data)

    def path(self, name):
        return os.path.join(self.dir, name)

    def client(self, port, *args):
        proc = subprocess.Popen(e2e.command("[::1]:%d" % port, *args), cwd=self.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def finish(self, proc):
        """Waits for the client to end by itself; returns (exit code, stdout, summary lines)."""
        out, err = proc.communicate(timeout=RUN_TIMEOUT)
        return proc.returncode, out, e2e.program_lines(err)

    def check_ended_by_itself(self, proc, port):
        code, out, summary = self.finish(proc)
        self.assertEqual(out, b"CRukTavrel::Notify_Connected6([::1]:%d)\n" % port)
        self.assertEqual(code, 0, summary)
        self.assertTrue(any(line.startswith("sent %s bytes" % format(self.size, ",")) for line in summary), summary)
        self.assertEqual(summary[-1], "connection closed by the peer")

    def serve(self, peer, answer_at_end, half_close_first=False):
        """Reads everything until the client's end of stream, then answers with what
        answer_at_end(received) gives and closes; in a thread. Returns the thread."""
        def run():
            if half_close_first:
                peer.conn.shutdown(socket.SHUT_WR)
            if peer.wait_eof(RUN_TIMEOUT):
                if not half_close_first:
                    peer.send(answer_at_end(peer.received()))
                peer.close()

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread

    def test_against_a_sink_and_an_echo_peer_that_answers_at_the_end(self):
        cases = [
            # (what the peer answers once it has everything, output file)
            (lambda got: b"", "stdout"),
            (lambda got: got, "out.bin"),
        ]
        for answer, output in cases:
            with self.subTest(output=output):
                peer = tcp_peer.Peer()
                self.addCleanup(peer.dispose)
                proc = self.client(peer.port, "in.bin", output, "--half-close")
                peer.accept(timeout=RUN_TIMEOUT)
                server = self.serve(peer, answer)
                self.check_ended_by_itself(proc, peer.port)
                server.join(RUN_TIMEOUT)
                self.assertTrue(peer.received() == self.data, "the peer got the whole file")
                if output != "stdout":
                    with open(self.path(output), "rb") as f:
                        self.assertTrue(f.read() == self.data, "the answer is stored whole")

    def test_a_peer_that_half_closes_first_does_not_cut_the_upload_short(self):
        # More than the socket buffers hold, and a peer with a small receive buffer: the upload
        # goes on long after the peer's end of stream has arrived.
        self.size = 16 << 20
        self.data = os.urandom(self.size)
        with open(self.path("in.bin"), "wb") as f:
            f.write(self.data)
        peer = tcp_peer.Peer(receive_buffer=4096)
        self.addCleanup(peer.dispose)
        proc = self.client(peer.port, "--half-close", "in.bin")
        peer.accept(timeout=RUN_TIMEOUT)
        server = self.serve(peer, None, half_close_first=True)
        self.check_ended_by_itself(proc, peer.port)
        server.join(RUN_TIMEOUT)
        self.assertTrue(peer.received() == self.data, "the peer got the whole file")

    def test_socat_writing_to_a_file_ends_when_the_upload_ends(self):
        if shutil.which("socat") is None:
            self.skipTest("socat is not installed")
        port = tcp_peer.refused_port()
        sink = subprocess.Popen(["socat", "-u", "TCP6-LISTEN:%d,bind=[::1],reuseaddr" % port,
                                 "CREATE:%s" % self.path("copy.bin")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: sink.poll() is None and sink.kill())
        self.assertTrue(e2e.wait_for(lambda: listening(port), timeout=10), "socat listens")
        proc = self.client(port, "in.bin", "--half-close")
        self.check_ended_by_itself(proc, port)
        sink.communicate(timeout=RUN_TIMEOUT)
        with open(self.path("copy.bin"), "rb") as f:
            self.assertTrue(f.read() == self.data, "socat stored the whole file")


def listening(port):
    """Whether an IPv6 socket listens on port (from the kernel's table: a probe connection would
    be the one connection socat serves)."""
    with open("/proc/net/tcp6") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    return any(row[1].endswith(":%04X" % port) and row[3] == "0A" for row in rows)

if __name__ == "__main__":
    e2e.main()
