"""The TCP terminal client's input when it is not a file that is there in full: standard input
that is a pipe (or /dev/null) is sent as it is, and its end half-closes the connection while the
client goes on showing what the peer sends; an input whose writer is idle never holds up the
client, which still shows and stores what the peer sends and ends in order on SIGTERM (Ctrl+C
under Wine). Runs
natively and as nettest.exe under Wine (the FIFO case on Linux only)."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import unittest

import nettest_e2e as e2e
import tcp_peer

RUN_TIMEOUT = 90


def connected_line(port):
    return b"CRukTavrel::Notify_Connected6([::1]:%d)\n" % port


def sent_line(summary, count):
    """Whether the summary lines say that count bytes were sent (with a rate, or without one
    when they went in one block)."""
    return any(re.match(r"^sent %s bytes(, .+/s)?$" % format(count, ","), line) for line in summary)


class InputStreams(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-streams-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def peer(self):
        peer = tcp_peer.Peer()
        self.addCleanup(peer.dispose)
        return peer

    def start(self, peer, *args, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen(e2e.command("[::1]:%d" % peer.port, *args), cwd=self.dir, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=RUN_TIMEOUT)
        return proc

    def test_piped_standard_input_is_sent_as_it_is_and_its_end_half_closes(self):
        cases = [
            # (what standard input gives, what the peer answers after the end)
            (b"GET / HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 OK\r\n\r\nhello\n"),
            # Every byte value, line ends and Ctrl+Z included, in more than one pipe's worth.
            (bytes(range(256)) * 16 + os.urandom(300000) + b"\r\n\n\r\x1a\x00", b"ok\n"),
            (b"", b"nothing came\n"),
        ]
        for data, answer in cases:
            with self.subTest(size=len(data)):
                peer = self.peer()
                proc = self.start(peer, stdin=subprocess.PIPE)
                writer = threading.Thread(target=lambda: (proc.stdin.write(data), proc.stdin.close()), daemon=True)
                writer.start()
                # The end of the input reaches the peer as the end of the stream...
                self.assertTrue(peer.wait_eof(timeout=RUN_TIMEOUT), "the client half-closes")
                got = peer.received()
                self.assertEqual(len(got), len(data))
                self.assertTrue(got == data, "the bytes arrive unchanged")
                # ...and the client still shows what the peer sends, until the peer closes.
                self.assertIsNone(proc.poll())
                peer.send(answer)
                peer.close()
                writer.join(RUN_TIMEOUT)
                proc.stdin = None  # closed by the writer already
                out, err = proc.communicate(timeout=RUN_TIMEOUT)
                self.assertEqual(out,
                                 connected_line(peer.port) + answer)
                self.assertEqual(proc.returncode, 0, err)
                self.assertTrue(sent_line(e2e.program_lines(err), len(data)), err)

    def test_no_input_at_all_half_closes_at_once(self):
        peer = self.peer()
        proc = self.start(peer, stdin=subprocess.DEVNULL)
        self.assertTrue(peer.wait_eof(timeout=RUN_TIMEOUT), "the client half-closes")
        self.assertEqual(peer.received(), b"")
        peer.send(b"still shown\n")
        peer.close()
        out, _ = proc.communicate(timeout=RUN_TIMEOUT)
        self.assertEqual((proc.returncode, out), (0, connected_line(peer.port) + b"still shown\n"))

    def check_idle_input(self, peer, proc, feed, out_path):
        """The input's writer is idle: the peer's data is still stored, what the writer gives later
        is sent, and SIGTERM ends the client in order with its summary."""
        data = os.urandom(200000)
        peer.send(data)
        stored = lambda: os.path.exists(out_path) and os.path.getsize(out_path) == len(data)
        self.assertTrue(e2e.wait_for(stored, timeout=RUN_TIMEOUT), "the peer's data is stored")
        feed(b"later\n")
        self.assertEqual(peer.wait_bytes(6, timeout=RUN_TIMEOUT), b"later\n")
        self.assertIsNone(proc.poll(), "the client waits for more input")
        # Wine turns SIGINT, not SIGTERM, into the console's Ctrl+C.
        proc.send_signal(signal.SIGINT if e2e.under_wine() else signal.SIGTERM)
        _, err = proc.communicate(timeout=RUN_TIMEOUT)
        lines = e2e.program_lines(err)
        self.assertEqual(lines[0], "--- TCP client to [::1]:%d ---" % peer.port, lines)
        self.assertTrue(sent_line(lines, 6), lines)
        self.assertEqual(lines[-1], "connection interrupted")
        if not e2e.under_wine():
            self.assertEqual(proc.returncode, -signal.SIGTERM)
        with open(out_path, "rb") as f:
            self.assertTrue(f.read() == data)

    def test_an_idle_pipe_on_standard_input_holds_nothing_up(self):
        peer = self.peer()
        proc = self.start(peer, "stdin", "out.bin", stdin=subprocess.PIPE)

        def feed(data):
            proc.stdin.write(data)
            proc.stdin.flush()

        self.check_idle_input(peer, proc, feed, os.path.join(self.dir, "out.bin"))
        proc.stdin.close()

    def test_an_idle_fifo_as_input_file_holds_nothing_up(self):
        if e2e.under_wine():
            self.skipTest("a FIFO is a Linux file")
        fifo = os.path.join(self.dir, "in.fifo")
        os.mkfifo(fifo)
        # Opened for reading and writing, so that it neither waits for a reader nor ends.
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        peer = self.peer()
        proc = self.start(peer, "in.fifo", "out.bin")
        self.check_idle_input(peer, proc, lambda data: os.write(writer, data), os.path.join(self.dir, "out.bin"))


if __name__ == "__main__":
    e2e.main()
