"""The TCP echo receiver /tcpr against the program's own TCP client and small peers: a file comes
back byte-exact through `nettest host:port in out --half-close`; a peer that sends without reading
is held back by flow control (the receiver's memory stays bounded) and still gets everything back
once it reads; a half-close is answered once everything was echoed; a reset is reported as such;
several connections are served at once, and a full socket registry makes further connections wait
until one ends. Checks the exact Accepted/Closed lines, the statistics line and the summary. Runs
natively and as nettest.exe under Wine."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import nettest_e2e as e2e

RUN_TIMEOUT = 120
# The receiver's buffer per connection. While a peer that does not read is held back, the receiver
# may grow by that buffer and what the system and allocator take with it, never by what the peer
# pushes (here many megabytes).
ECHO_BUFFER = 256 * 1024
RSS_GROWTH_BOUND_KB = 4 * 1024


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(next(l for l in f if l.startswith("VmRSS:")).split()[1])


def free_tcp_port():
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.bind(("::", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def grouped(n):
    return format(n, ",")


def read_all(conn, into, timeout=RUN_TIMEOUT):
    """Reads conn to its end of stream into the bytearray into."""
    conn.settimeout(timeout)
    while True:
        chunk = conn.recv(1 << 20)
        if not chunk:
            return
        into.extend(chunk)


class Receiver:
    """nettest /tcpr on a free port, both outputs collected."""

    def __init__(self, case, *extra):
        self.port = free_tcp_port()
        self.run = e2e.Collected("/tcpr", self.port, *extra)
        case.addCleanup(lambda: self.run.proc.poll() is None and self.run.proc.kill())
        case.assertTrue(self.run.wait_for_line("TCP receiver is created on :::%d" % self.port, timeout=30),
                        self.run.out_lines())

    def connect(self, host="127.0.0.1"):
        return socket.create_connection((host, self.port), timeout=RUN_TIMEOUT)

    def wait(self, predicate, timeout=RUN_TIMEOUT):
        return e2e.wait_for(lambda: predicate(self.run.out_lines()), timeout=timeout)

    def accepted_port(self, number):
        """The peer port of connection number, from its Accepted line."""
        pattern = re.compile(r"^Accepted#%d: from ::ffff:7f00:1:(\d+)$" % number)
        self.wait(lambda ls: any(pattern.match(l) for l in ls), timeout=30)
        for line in self.run.out_lines():
            found = pattern.match(line)
            if found:
                return int(found.group(1))
        raise AssertionError("no Accepted#%d line: %r" % (number, self.run.out_lines()))

    def stop(self):
        """Ends the run with Ctrl+C (SIGINT); returns (exit code, stdout, stderr)."""
        return self.run.stop(signal.SIGINT)


def closed_line(number, port, received, echoed, how=None):
    line = "Closed#%d: from ::ffff:7f00:1:%d: %s bytes received, %s bytes echoed" % (number, port, grouped(received),
                                                                                    grouped(echoed))
    return line if how is None else line + ", " + how


class TcpReceiver(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nettest-tcpr-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def check_stopped(self, receiver):
        code, out, err = receiver.stop()
        if not e2e.under_wine():
            self.assertTrue(e2e.ended_by_sigint(code), (code, err))
        return out, err

    def test_a_file_comes_back_byte_exact_through_the_client(self):
        size = 8 << 20
        data = os.urandom(size)
        with open(os.path.join(self.dir, "in.bin"), "wb") as f:
            f.write(data)
        receiver = Receiver(self)
        started = time.monotonic()
        client = subprocess.run(e2e.command("127.0.0.1:%d" % receiver.port, "in.bin", "out.bin", "--half-close"),
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
        took = time.monotonic() - started
        summary = e2e.program_lines(client.stderr)
        self.assertEqual(client.returncode, 0, summary)
        self.assertEqual(summary[-1], "connection closed by the peer")
        with open(os.path.join(self.dir, "out.bin"), "rb") as f:
            self.assertTrue(f.read() == data, "the file came back equal")
        port = receiver.accepted_port(1)
        closed = closed_line(1, port, size, size)
        self.assertTrue(receiver.wait(lambda ls: closed in ls), receiver.run.out_lines())
        # The totals line of the next tick shows the whole transfer.
        total = "1 connections, %s bytes received" % grouped(size)
        self.assertTrue(receiver.wait(lambda ls: total in ls, timeout=10), receiver.run.out_lines())
        out, err = self.check_stopped(receiver)
        statistics = [l for l in out if re.match(r"^[\d,]+ connections, [\d,]+ bytes received$", l)]
        # A line per tick at most, never per block of data.
        self.assertLessEqual(len(statistics), 2 * took + 3, out)
        self.assertEqual([l for l in out if not l in statistics],
                         ["TCP receiver is created on :::%d" % receiver.port,
                          "Accepted#1: from ::ffff:7f00:1:%d" % port, closed])
        self.assertEqual(statistics[-1], total)
        self.assertEqual(len(err), 3, err)
        self.assertEqual(err[0], "--- TCP receiver on [::]:%d ---" % receiver.port)
        self.assertRegex(err[1], r"^#1 from \[::ffff:7f00:1\]:%d: 8,388,608 bytes received, 8,388,608 echoed, closed, "
                         r"\d+\.\d{3} s$" % port)
        self.assertEqual(err[2], "1 connections, 8,388,608 bytes received, 8,388,608 echoed")
        print("8 MiB round trip through /tcpr: %.3f s" % took)

    def test_a_peer_that_does_not_read_is_held_back_then_gets_everything(self):
        """Flow control: the peer sends without reading until its sends block; the receiver stops
        reading once its buffer is full instead of growing. Then the peer half-closes, reads, and
        gets every byte back followed by the end of stream; a second peer resets."""
        receiver = Receiver(self)
        rss_before = 0 if e2e.under_wine() else resident_kb(receiver.run.proc.pid)
        conn = receiver.connect()
        conn.setblocking(False)
        block = os.urandom(1 << 16)
        sent = bytearray()
        # Until the send blocks for a while: the echo path and both sides' buffers are full.
        deadline = time.monotonic() + 30
        blocked_since = None
        while time.monotonic() < deadline:
            try:
                n = conn.send(block)
                sent.extend(block[:n])
                blocked_since = None
            except BlockingIOError:
                if blocked_since is None:
                    blocked_since = time.monotonic()
                elif time.monotonic() - blocked_since > 0.5:
                    break
                time.sleep(0.02)
        self.assertIsNotNone(blocked_since, "the receiver held the sender back")
        self.assertGreater(len(sent), ECHO_BUFFER)
        if not e2e.under_wine():
            grown = resident_kb(receiver.run.proc.pid) - rss_before
            self.assertLess(grown, RSS_GROWTH_BOUND_KB, "growth of resident memory in kB while held back")
        # The rest while reading, then the half-close: everything comes back, then the end.
        got = bytearray()
        reader = threading.Thread(target=read_all, args=(conn, got), daemon=True)
        conn.setblocking(True)
        reader.start()
        tail = os.urandom(100000)
        conn.sendall(tail)
        sent.extend(tail)
        conn.shutdown(socket.SHUT_WR)
        reader.join(RUN_TIMEOUT)
        self.assertFalse(reader.is_alive())
        self.assertTrue(bytes(got) == bytes(sent), "echo of %d bytes equal (got %d)" % (len(sent), len(got)))
        conn.close()
        port1 = receiver.accepted_port(1)
        self.assertTrue(receiver.wait(lambda ls: closed_line(1, port1, len(sent), len(sent)) in ls),
                        receiver.run.out_lines())

        # A peer that resets after its echo came back.
        peer = receiver.connect()
        peer.sendall(b"r" * 1000)
        echo = bytearray()
        while len(echo) < 1000:
            echo.extend(peer.recv(1000))
        port2 = receiver.accepted_port(2)
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()
        reset = closed_line(2, port2, 1000, 1000, "reset by the peer")
        self.assertTrue(receiver.wait(lambda ls: reset in ls), receiver.run.out_lines())
        out, err = self.check_stopped(receiver)
        self.assertEqual(err[0], "--- TCP receiver on [::]:%d ---" % receiver.port)
        self.assertRegex(err[2], r"^#2 from \[::ffff:7f00:1\]:%d: 1,000 bytes received, 1,000 echoed, "
                         r"reset by the peer, \d+\.\d{3} s$" % port2)
        self.assertEqual(err[3], "2 connections, %s bytes received, %s echoed" % (grouped(len(sent) + 1000),
                                                                                grouped(len(sent) + 1000)))

    def test_several_connections_at_once_and_a_full_registry(self):
        """The registry serves 20 sockets: the listener and 19 connections. The 20th connection's
        connect succeeds (the system queues it) but it is not served until one ends; then it is
        accepted and echoed like the others. Each connection gets exactly its own bytes back."""
        receiver = Receiver(self)
        most = 19
        conns = []
        for i in range(most):
            conn = receiver.connect()
            conn.sendall(bytes([65 + i]) * 10)
            self.assertEqual(conn.recv(10, socket.MSG_WAITALL), bytes([65 + i]) * 10)
            conns.append(conn)
        last = "Accepted#%d: from ::ffff:7f00:1:%d" % (most, conns[-1].getsockname()[1])
        self.assertTrue(receiver.wait(lambda ls: last in ls), receiver.run.out_lines())
        waiting = receiver.connect()
        waiting_port = waiting.getsockname()[1]
        waiting.sendall(b"waiting")
        waiting.settimeout(1.0)
        with self.assertRaises(socket.timeout):
            waiting.recv(100)
        self.assertFalse(any(l.startswith("Accepted#%d:" % (most + 1)) for l in receiver.run.out_lines()))
        # One ends in order; the waiting one is served.
        first = conns.pop(0)
        first.shutdown(socket.SHUT_WR)
        self.assertEqual(first.recv(100), b"", "the end of stream after the echo")
        first.close()
        waiting.settimeout(RUN_TIMEOUT)
        self.assertEqual(waiting.recv(7, socket.MSG_WAITALL), b"waiting")
        conns.append(waiting)
        # Every connection at once: each sends its own bytes, half-closes and gets them back.
        payloads = [os.urandom(200000 + 1000 * i) for i in range(len(conns))]
        results = [bytearray() for _ in conns]
        threads = []
        for conn, payload, result in zip(conns, payloads, results):
            def talk(conn=conn, payload=payload, result=result):
                reader = threading.Thread(target=read_all, args=(conn, result), daemon=True)
                reader.start()
                conn.sendall(payload)
                conn.shutdown(socket.SHUT_WR)
                reader.join(RUN_TIMEOUT)
            t = threading.Thread(target=talk, daemon=True)
            t.start()
            threads.append(t)
        for t in threads:
            t.join(RUN_TIMEOUT)
        for i, (payload, result) in enumerate(zip(payloads, results)):
            self.assertTrue(bytes(result) == payload, "connection %d got its own bytes back" % i)
            conns[i].close()
        total = most + 1
        self.assertTrue(receiver.wait(lambda ls: sum(l.startswith("Closed#") for l in ls) == total),
                        receiver.run.out_lines())
        out, err = self.check_stopped(receiver)
        self.assertIn("Accepted#%d: from ::ffff:7f00:1:%d" % (total, waiting_port), out)
        self.assertIn("note: TCP receiver: %d connections at once are the most it serves; further connections wait "
                      "until one ends" % most, err)
        expected = sum(len(p) for p in payloads) + 10 * most + 7
        self.assertEqual(err[-1], "%d connections, %s bytes received, %s echoed" % (total, grouped(expected),
                                                                                    grouped(expected)))
        closed = [l for l in out if l.startswith("Closed#")]
        self.assertEqual(len(closed), total)
        self.assertFalse(any(l.endswith("reset by the peer") for l in closed), closed)


if __name__ == "__main__":
    e2e.main()
