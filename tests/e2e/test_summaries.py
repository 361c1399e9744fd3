"""The summaries each tool prints on standard error when its run ends: the UDP sender against a
peer that drops, repeats and delays numbered answers; the UDP receiver fed numbered datagrams with
gaps, repeats and swaps and plain ones from a second source; the TCP client's bytes, rates and
ends. Standard output stays as it was. Runs natively and as nettest.exe under Wine, inside a
private network namespace (the UDP sender's source port 4000 is then free)."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import nettest_e2e as e2e
import tcp_peer


def error_lines(data):
    """Standard error without the notes Wine prints while it makes a new prefix."""
    return [l for l in e2e.lines(data) if not l.startswith("wine: ")]


def numbered(k):
    return b"Data #%d\x00" % k


RATE = re.compile(r"^([0-9,]+)(?:\.([0-9]{2}) ([KMGT])B/s| B/s)$")
UNITS = {None: 1, "K": 10 ** 3, "M": 10 ** 6, "G": 10 ** 9, "T": 10 ** 12}


def rate_bounds(text):
    """The range of bytes a second that a rate text rounded from."""
    m = RATE.match(text)
    if m is None:
        raise AssertionError("not a rate: %r" % text)
    whole = int(m.group(1).replace(",", ""))
    if m.group(2) is None:
        return whole - 0.5, whole + 0.5
    unit = UNITS[m.group(3)]
    value = whole + int(m.group(2)) / 100
    return (value - 0.005) * unit, (value + 0.005) * unit


class UdpSenderSummary(unittest.TestCase):
    def test_loss_duplicates_and_round_trip_against_a_scripted_echo_peer(self):
        # The peer answers every datagram once, except: 3 and 7 are dropped, 5 is answered twice
        # and 10 is answered 300 ms late (after the sender's next datagram has gone out).
        dropped, doubled, late = {3, 7}, 5, 10
        echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        echo.bind(("127.0.0.1", 7010))
        echo.settimeout(0.05)
        self.addCleanup(echo.close)
        proc = e2e.start("/udps", "7010", "127.0.0.1")
        seen, pending = [], []
        # Generous: the first Wine start in a new prefix builds the prefix first.
        deadline = time.monotonic() + 90
        while (len(seen) < 20 or pending) and time.monotonic() < deadline:
            now = time.monotonic()
            for when, data, addr in [p for p in pending if p[0] <= now]:
                echo.sendto(data, addr)
                pending.remove((when, data, addr))
            try:
                data, addr = echo.recvfrom(1000)
            except socket.timeout:
                continue
            k = int(data[6:-1])
            seen.append(k)
            if k in dropped:
                continue
            if k == late:
                pending.append((time.monotonic() + 0.3, data, addr))
                continue
            echo.sendto(data, addr)
            if k == doubled:
                echo.sendto(data, addr)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(seen, list(range(20)))
        # Standard output shows every answer, the repeated one twice.
        answers = [l for l in e2e.lines(out) if l.startswith("Recv: from")]
        self.assertEqual(len(answers), 19, answers)
        lines = error_lines(err)
        self.assertEqual(lines[:2], ["--- UDP sender to 127.0.0.1:7010 ---",
                                     "20 datagrams sent, 18 answered, 2 lost (10.0%), 1 duplicated"])
        self.assertEqual(len(lines), 3, lines)
        m = re.match(r"^round-trip min/avg/max/p50/p90/p99 " + "/".join([r"([0-9,]+\.[0-9]{3})"] * 6) + " ms$",
                     lines[2])
        self.assertIsNotNone(m, lines[2])
        low, avg, high, p50, p90, p99 = (float(g.replace(",", "")) for g in m.groups())
        self.assertLessEqual(low, avg)
        self.assertLessEqual(avg, high)
        # The late answer took at least its 300 ms; it moves the average by at least a 18th.
        self.assertGreaterEqual(high, 300.0)
        self.assertGreaterEqual(avg, 300.0 / 18)
        self.assertLess(low, 300.0)
        # Of 18 times, p99 is the 18th (the late one), p90 the 17th and p50 the 9th: the other
        # 17 answers came at once.
        self.assertEqual(p99, high)
        self.assertLess(p90, 300.0)
        self.assertLessEqual(low, p50)
        self.assertLessEqual(p50, p90)


class UdpReceiverSummary(unittest.TestCase):
    def test_per_source_counts_loss_duplicates_and_reordering(self):
        running = e2e.Collected("/udpr", "7011", "127.0.0.1")
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        self.assertTrue(e2e.wait_for(lambda: "UDP receiver is created on 127.0.0.1:7011" in running.out_lines(),
                                     timeout=90))
        numbered_source = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        plain_source = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for s in (numbered_source, plain_source):
            s.bind(("127.0.0.1", 0))
            self.addCleanup(s.close)
        # 5 never comes, 3 comes after 4 and twice.
        script = [0, 1, 2, 4, 3, 3, 6, 7]
        for k in script:
            numbered_source.sendto(numbered(k), ("127.0.0.1", 7011))
        # Only payloads numbered as the senders number them count for loss.
        plain_source.sendto(b"hello", ("127.0.0.1", 7011))
        plain_source.sendto(b"Data #x\x00", ("127.0.0.1", 7011))
        total = len(script) + 2
        self.assertTrue(e2e.wait_for(lambda: any(l.startswith("Recv#%d: " % total) for l in running.out_lines()),
                                     timeout=30), running.out_lines())
        code, out, err = running.stop(signal.SIGINT)
        if not e2e.under_wine():
            self.assertEqual(code, -signal.SIGINT)
        self.assertIn("Recv#%d: from 127.0.0.1:%d: hello" % (len(script) + 1, plain_source.getsockname()[1]), out)
        self.assertEqual(err, [
            "--- UDP receiver on 0.0.0.0:7011 (every IPv4 address of this machine) ---",
            "from 127.0.0.1:%d: 8 datagrams, 64 bytes" % numbered_source.getsockname()[1],
            "  numbered 0 to 7: 1 lost (12.5%), 1 duplicated, 1 out of order",
            err[3],
            "from 127.0.0.1:%d: 2 datagrams, 13 bytes" % plain_source.getsockname()[1],
        ])
        # The numbered datagrams carry no send time: the figure is the spread of their arrivals.
        self.assertRegex(err[3], r"^  interarrival spread [0-9,]+\.[0-9]{3} ms \(standard deviation; the payloads carry "
                                 r"no send times\)$")


class TcpClientSummary(unittest.TestCase):
    def run_client(self, peer, *args):
        proc = e2e.start("127.0.0.1:%d" % peer.port, *args)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def test_bytes_time_and_rates_of_a_transfer_closed_by_the_peer(self):
        folder = tempfile.mkdtemp(prefix="nettest_summary_")
        source, target = os.path.join(folder, "in.bin"), os.path.join(folder, "out.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(300000))
        peer = tcp_peer.Peer("127.0.0.1")
        proc = self.run_client(peer, source, target)
        peer.accept(timeout=90)
        self.assertTrue(peer.wait_bytes(300000))
        # The connection lasts at least half a second, so that the rounding of the time to
        # milliseconds leaves the rates checkable.
        time.sleep(0.5)
        peer.conn.sendall(b"z" * 12345)
        peer.close()
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        lines = error_lines(err)
        self.assertEqual(len(lines), 5, lines)
        self.assertEqual(lines[0], "--- TCP client to 127.0.0.1:%d ---" % peer.port)
        m = re.match(r"^connected for ([0-9,]+\.[0-9]{3}) s$", lines[1])
        self.assertIsNotNone(m, lines[1])
        seconds = float(m.group(1).replace(",", ""))
        self.assertGreaterEqual(seconds, 0.5)
        self.assertRegex(lines[2], r"^sent 300,000 bytes(, .*/s)?$")
        self.assertRegex(lines[3], r"^received 12,345 bytes(, .*/s)?$")
        self.assertEqual(lines[4], "connection closed by the peer")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"z" * 12345)

    def test_each_rate_is_that_of_its_transfer_and_not_of_the_whole_connection(self):
        # One second of nothing, then 2,000,000 bytes each way in five blocks a quarter of a
        # second apart (the client's from a pipe on its standard input, so that the test sets
        # their pace), then a second of nothing before the peer closes.
        block, blocks, pause = 400000, 5, 0.25
        outgoing, incoming = os.urandom(block * blocks), os.urandom(block * blocks)
        peer = tcp_peer.Peer("127.0.0.1")
        self.addCleanup(peer.dispose)
        proc = subprocess.Popen(e2e.command("127.0.0.1:%d" % peer.port), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        peer.accept(timeout=90)
        time.sleep(1.0)

        def paced(write, data):
            for k in range(blocks):
                if k:
                    time.sleep(pause)
                write(data[k * block:(k + 1) * block])

        def feed():
            paced(lambda data: (proc.stdin.write(data), proc.stdin.flush()), outgoing)
            proc.stdin.close()

        threads = [threading.Thread(target=paced, args=(peer.conn.sendall, incoming), daemon=True),
                   threading.Thread(target=feed, daemon=True)]
        for t in threads:
            t.start()
        self.assertTrue(peer.wait_eof(timeout=30), "the end of standard input half-closes")
        for t in threads:
            t.join(30)
        time.sleep(1.0)
        peer.close()
        proc.stdin = None
        _, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        lines = error_lines(err)
        self.assertEqual(len(lines), 5, lines)
        seconds = float(re.match(r"^connected for ([0-9,]+\.[0-9]{3}) s$", lines[1]).group(1).replace(",", ""))
        self.assertGreaterEqual(seconds, 3.0)
        transfer = (blocks - 1) * pause
        for line, verb in ((lines[2], "sent"), (lines[3], "received")):
            prefix = "%s 2,000,000 bytes, " % verb
            self.assertTrue(line.startswith(prefix), line)
            low, high = rate_bounds(line[len(prefix):])
            # About the bytes over the second of the transfer: the first block came before its
            # time starts, and a busy machine may stretch it (but never below the pauses).
            self.assertLessEqual(low, (block * blocks) / transfer, line)
            self.assertGreaterEqual(high, (block * (blocks - 1)) / (2 * transfer), line)
            # Not the bytes over the whole connection.
            self.assertGreater(low, 1.5 * (block * blocks) / seconds, line)
        self.assertEqual(lines[4], "connection closed by the peer")

    def test_refused_and_interrupted_connections(self):
        # Nothing listens on a port just freed: refused, and the run fails as before.
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.close()
        code, _, err = e2e.run("127.0.0.1:%d" % port, timeout=90)
        self.assertEqual(code, 1)
        self.assertEqual(error_lines(err), ["--- TCP client to 127.0.0.1:%d ---" % port, "connection refused"])

        # An interrupted client tells what it moved until then and ends as interrupted.
        folder = tempfile.mkdtemp(prefix="nettest_summary_")
        source, target = os.path.join(folder, "in.bin"), os.path.join(folder, "out.bin")
        with open(source, "wb") as f:
            f.write(b"xyz")
        peer = tcp_peer.Peer("127.0.0.1")
        self.addCleanup(peer.dispose)
        running = e2e.Collected("127.0.0.1:%d" % peer.port, source, target)
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        peer.accept(timeout=90)
        peer.conn.sendall(b"abcd")
        self.assertEqual(peer.wait_bytes(3), b"xyz")
        self.assertTrue(e2e.wait_for(lambda: os.path.getsize(target) == 4, timeout=20))
        code, _, lines = running.stop(signal.SIGINT)
        if not e2e.under_wine():
            self.assertEqual(code, -signal.SIGINT)
        self.assertEqual(len(lines), 5, lines)
        # One block each way: no time to measure, no rate.
        self.assertEqual(lines[2], "sent 3 bytes")
        self.assertEqual(lines[3], "received 4 bytes")
        self.assertEqual(lines[4], "connection interrupted")


if __name__ == "__main__":
    e2e.main(netns=True)
