"""The senders under the load options --count, --interval and --size: a thousand datagrams of
1,400 bytes, 1 ms apart, from /udps to /udpr and from /ms to /mrc are counted exactly, take about
a second, carry their send times (the receivers' jitter) and show progress lines instead of lines
for each datagram; with --interval 0 a sender whose socket has no room waits for it and drops
nothing. Runs natively and as nettest.exe under Wine, inside a private network namespace (the
UDP sender's source port 4000 is then free, and the loopback's rate can be limited)."""
import re
import socket
import subprocess
import threading
import unittest

import nettest_e2e as e2e

COUNT, SIZE = 1000, 1400
GROUP = "239.4.5.6"

RTT = re.compile(r"^round-trip min/avg/max/p50/p90/p99 " + "/".join([r"([0-9,]+\.[0-9]{3})"] * 6) + " ms$")
SPAN = re.compile(r"^sending took ([0-9,]+\.[0-9]{3}) s, [0-9,]+(\.[0-9]{2})? datagrams/s, [0-9.,]+ [KMG]?B/s$")
JITTER = re.compile(r"^  jitter [0-9,]+\.[0-9]{3} ms \(RFC 3550, from the send times in the payloads\)$")


def number(text):
    return float(text.replace(",", ""))


class SenderLoad(unittest.TestCase):
    maxDiff = None

    def run_until(self, args, done_lines):
        """Runs a receiver and a sender in one program until every line of done_lines (a text, or
        a pattern) is printed, then interrupts it; returns its standard output and error lines."""
        run = e2e.Collected(*args)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        for line in done_lines:
            if isinstance(line, str):
                self.assertTrue(run.wait_for_line(line), run.out_lines()[-5:])
            else:
                self.assertTrue(e2e.wait_for(lambda: any(line.match(l) for l in run.out_lines()), timeout=90),
                                run.out_lines()[-5:])
        code, out, err = run.stop()
        self.assertTrue(e2e.ended_by_sigint(code) or e2e.under_wine(), code)
        return out, err

    def check_paced(self, line):
        # 1,000 datagrams 1 ms apart: the last leaves 0.999 s after the first, never earlier;
        # a busy machine may make it later, not by seconds.
        match = SPAN.match(line)
        self.assertIsNotNone(match, line)
        self.assertGreaterEqual(number(match.group(1)), 0.999)
        self.assertLess(number(match.group(1)), 5.0)

    def test_udp_sender_to_udp_receiver(self):
        # The receiver counts every datagram. How many answers reach the sender in the half
        # second it waits after its last datagram depends on how fast the receiver prints (under
        # Wine a few hundred datagrams a second): the sender's figures must only agree.
        port = 7450
        out, err = self.run_until(
            ("/udpr/udps", port, "127.0.0.1", "--count", COUNT, "--size", SIZE, "--interval", 1),
            ["1,000 datagrams, 1,400,000 bytes received", re.compile(r"^sent 1,000 datagrams, [0-9,]+ answered$")])
        # The receiver prints every datagram as ever; the sender only its progress.
        self.assertEqual([l for l in out if l.startswith("Recv#")],
                         ["Recv#%d: from 127.0.0.1:4000: Data #%d" % (k + 1, k) for k in range(COUNT)])
        progress = [l for l in out if l.startswith("sent ")]
        self.assertTrue(all(re.match(r"^sent [0-9,]+ datagrams, [0-9,]+ answered$", l) for l in progress), progress)
        self.assertFalse([l for l in out if l.startswith(("Recv: ", "on timer", "Data ", "T"))])
        self.assertEqual(err[:3], [
            "--- UDP receiver on 0.0.0.0:%d (every IPv4 address of this machine) ---" % port,
            "from 127.0.0.1:4000: 1,000 datagrams, 1,400,000 bytes",
            "  numbered 0 to 999: 0 lost (0.0%), 0 duplicated, 0 out of order",
        ])
        self.assertRegex(err[3], JITTER)
        self.assertEqual(err[4], "--- UDP sender to 127.0.0.1:%d ---" % port)
        sent = re.match(r"^1,000 datagrams sent, ([0-9,]+) answered, ([0-9,]+) lost \([0-9.]+%\), 0 duplicated$", err[5])
        self.assertIsNotNone(sent, err[5])
        answered, lost = (int(number(g)) for g in sent.groups())
        self.assertEqual(answered + lost, COUNT)
        self.assertGreater(answered, 0)
        # The text echo carries back "Data #k" and its zero byte only (8 to 10 bytes here).
        sizes = re.match(r"^1,400,000 bytes sent, ([0-9,]+) bytes answered$", err[6])
        self.assertIsNotNone(sizes, err[6])
        self.assertTrue(8 * answered <= number(sizes.group(1)) <= 10 * answered, (answered, err[6]))
        self.check_paced(err[7])
        rtt = RTT.match(err[8])
        self.assertIsNotNone(rtt, err[8])
        low, avg, high, p50, p90, p99 = (number(g) for g in rtt.groups())
        self.assertTrue(low <= p50 <= p90 <= p99 <= high and low <= avg <= high, err[8])
        self.assertEqual(len(err), 9, err)

    def test_multicast_sender_to_quiet_receiver(self):
        out, err = self.run_until(
            ("/mrc/ms", "0.0.0.0", GROUP, 7460, "--count", COUNT, "--size", SIZE, "--interval", 1),
            ["1,000 datagrams, 1,400,000 bytes received", "sent 1,000 datagrams"])
        self.assertEqual(out[:2], ["Multicast receiver is created",
                                   "CMyMulticastTestSend: source binded port is 0Multicast sender is created"])
        progress = [l for l in out[2:] if not re.match(r"^[0-9,]+ datagrams, [0-9,]+ bytes received$", l)]
        self.assertTrue(all(re.match(r"^sent [0-9,]+ datagrams$", l) for l in progress), progress)
        self.assertEqual(progress[-1], "sent 1,000 datagrams")
        self.assertEqual(err[0], "--- Multicast receiver on %s:7460 ---" % GROUP)
        self.assertRegex(err[1], r"^from [0-9.]+:[0-9]+: 1,000 datagrams, 1,400,000 bytes$")
        self.assertEqual(err[2], "  numbered 1 to 1000: 0 lost (0.0%), 0 duplicated, 0 out of order")
        self.assertRegex(err[3], JITTER)
        self.assertEqual(err[4:6], ["--- Multicast sender to %s:7460 ---" % GROUP, "1,000 datagrams sent, 0 sends failed"])
        self.check_paced(err[6])
        self.assertEqual(len(err), 7, err)

    def test_sender_without_room_waits_and_drops_nothing(self):
        # The loopback sends 40 Mbit/s at most: a sender with the interval 0 soon finds its
        # socket's buffer full and must wait for room. A peer here takes every datagram.
        port, count = 7470, 3000
        subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "40mbit", "burst", "64kb",
                        "limit", "16mb"], check=True)
        self.addCleanup(subprocess.run, ["tc", "qdisc", "del", "dev", "lo", "root"])
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        peer.bind(("127.0.0.1", port))
        self.addCleanup(peer.close)
        numbers = []

        def take():
            # Generous for the first datagram (a Wine start), then the stream has no pauses.
            peer.settimeout(90)
            try:
                while len(numbers) < count:
                    data = peer.recv(65536)
                    numbers.append(int(data[6:data.index(b"\0")]))
                    peer.settimeout(3)
            except socket.timeout:
                pass
        reader = threading.Thread(target=take)
        reader.start()
        code, out, err = e2e.run("/udps", port, "127.0.0.1", "--interval", 0, "--count", count, "--size", SIZE,
                                 timeout=90)
        reader.join()
        self.assertEqual(code, 0)
        self.assertEqual(sorted(numbers), list(range(count)))
        lines = e2e.program_lines(err)
        self.assertEqual(lines[:2], ["--- UDP sender to 127.0.0.1:%d ---" % port,
                                     "3,000 datagrams sent, 0 answered, 3,000 lost (100.0%), 0 duplicated"])
        self.assertEqual(lines[2], "4,200,000 bytes sent, 0 bytes answered")
        # No send failed: nothing was reported, and the summary has no line for it.
        self.assertRegex(lines[3], SPAN)
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(e2e.lines(out)[-1], "sent 3,000 datagrams, 0 answered")


if __name__ == "__main__":
    e2e.main(netns=True)
