"""What the UDP and multicast receivers make of what arrives, against senders written here: the
figures of numbered datagrams (repeats long after the first arrival, a sender that starts again,
a number far beyond the rest), datagrams longer than the receive buffer, and payloads that hold
control bytes, which are printed escaped and echoed unchanged. Standard output keeps its lines;
the summaries on standard error tell the truth. Runs natively and as nettest.exe under Wine,
inside a private network namespace."""
import re
import socket
import time
import unittest

import nettest_e2e as e2e

GROUP = "239.1.1.1"
# The jitter line of numbered datagrams without send times.
SPREAD = re.compile(r"^  interarrival spread [0-9,]+\.[0-9]{3} ms \(standard deviation; the payloads carry no send "
                    r"times\)$")


def numbered(k):
    return b"Data #%d\x00" % k


def paced(sock, target, payloads, window=32, timeout=60):
    """Sends the payloads to an echo receiver, never more than window unanswered, so that none is
    dropped for want of buffer space; returns once every answer has come."""
    sock.settimeout(timeout)
    unanswered = 0
    for payload in payloads:
        if unanswered >= window:
            sock.recvfrom(65536)
            unanswered -= 1
        sock.sendto(payload, target)
        unanswered += 1
    for _ in range(unanswered):
        sock.recvfrom(65536)


class UdpReceiver(unittest.TestCase):
    maxDiff = None
    PORT = 7300

    def setUp(self):
        # 127.0.0.5 is only shown: the IPv4 receiver is bound to every address.
        self.running = e2e.Collected("/udpr", str(self.PORT), "127.0.0.5")
        self.addCleanup(lambda: self.running.proc.poll() is None and self.running.proc.kill())
        self.assertTrue(self.running.wait_for_line("0 datagrams, 0 bytes received"), self.running.out_lines())
        self.target = ("127.0.0.1", self.PORT)

    def source(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        self.addCleanup(s.close)
        return s

    def test_numbered_figures_stay_true_for_old_repeats_restarts_and_jumps(self):
        cases = [
            # (what the source sends, in steps; the line its numbers give)
            ("repeats older than thousands of numbers are duplicates, not new arrivals",
             [list(range(0, 5000)) + list(range(5100, 10000)) + list(range(0, 100))],
             "  numbered 0 to 9999: 100 lost (1.0%), 100 duplicated, 0 out of order"),
            ("a sender that starts again after a pause begins a new sequence",
             [list(range(20)), "pause", list(range(20))],
             "  numbered 0 to 19: 0 lost (0.0%), 0 duplicated, 0 out of order, restarted 1 times"),
            ("a number far beyond the rest is no loss of billions",
             [list(range(20)) + [999999999999999999]],
             "  numbered 0 to 19: 0 lost (0.0%), 0 duplicated, 0 out of order; "
             "figures incomplete: 1 datagrams too far from the range to track"),
        ]
        expected = ["--- UDP receiver on 0.0.0.0:%d (every IPv4 address of this machine) ---" % self.PORT]
        for name, steps, line in cases:
            s = self.source()
            count = size = 0
            for step in steps:
                if step == "pause":
                    time.sleep(1.5)
                    continue
                payloads = [numbered(k) for k in step]
                paced(s, self.target, payloads)
                count += len(payloads)
                size += sum(len(p) for p in payloads)
            expected += ["from 127.0.0.1:%d: %s datagrams, %s bytes" % (s.getsockname()[1], format(count, ","),
                                                                         format(size, ",")), line, SPREAD]
        _, _, err = self.running.stop()
        self.assertEqual(len(err), len(expected), err)
        for got, want in zip(err, expected):
            if want is SPREAD:
                self.assertRegex(got, SPREAD)
            else:
                self.assertEqual(got, want)

    def test_control_bytes_are_printed_escaped_and_echoed_unchanged(self):
        s = self.source()
        port = s.getsockname()[1]
        cases = [
            # (payload, printed text, echoed bytes)
            (b"\x1b]0;PWNED\x07\x1b[2J\x00", r"\x1b]0;PWNED\x07\x1b[2J", b"\x1b]0;PWNED\x07\x1b[2J\x00"),
            (b"x\nRecv#999: from 10.9.9.9:4000: Data #0", r"x\x0aRecv#999: from 10.9.9.9:4000: Data #0",
             b"x\nRecv#999: from 10.9.9.9:4000: Data #0\x00"),
            (b"back\\slash\r\x7f\x01", r"back\\slash\x0d\x7f\x01", b"back\\slash\r\x7f\x01\x00"),
            ("tab\tand UTF-8 h\u00e9llo \u2713".encode(), "tab\tand UTF-8 h\u00e9llo \u2713",
             "tab\tand UTF-8 h\u00e9llo \u2713\x00".encode()),
            # Bytes outside valid UTF-8 (a raw CSI 0x9B, a lone continuation byte, a sequence cut
            # short, an overlong form, a surrogate) and the C1 controls in UTF-8 are escaped
            # byte by byte; whole sequences around them stay.
            (b"\x9b6n \x80\x9f \xc3 \xe2\x9c \xc0\xaf \xed\xa0\x80 \xc2\x9b \xc2\xa0\xc3\xa9\xf0\x9f\x98\x80\xff",
             r"\x9b6n \x80\x9f \xc3 \xe2\x9c \xc0\xaf \xed\xa0\x80 \xc2\x9b " + "\u00a0\u00e9\U0001f600" + r"\xff",
             b"\x9b6n \x80\x9f \xc3 \xe2\x9c \xc0\xaf \xed\xa0\x80 \xc2\x9b \xc2\xa0\xc3\xa9\xf0\x9f\x98\x80\xff\x00"),
            (b"stops\x00\x1b[2J", "stops", b"stops\x00"),
        ]
        s.settimeout(10)
        for payload, _, echoed in cases:
            s.sendto(payload, self.target)
            self.assertEqual(s.recvfrom(65536)[0], echoed)
        _, lines, _ = self.running.stop()
        out = self.running.out_bytes()
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         ["Recv#%d: from 127.0.0.1:%d: %s" % (i + 1, port, text) for i, (_, text, _) in enumerate(cases)])
        # Apart from the payloads every line is as before; no control byte other than the line
        # ends reaches standard output.
        self.assertEqual([c for c in out if c < 0x20 and c not in (0x09, 0x0A)], [])
        # Standard output is valid UTF-8 throughout, without a C1 control.
        text = out.decode("utf-8")
        self.assertEqual([c for c in text if 0x80 <= ord(c) <= 0x9F], [])

    def test_datagrams_up_to_the_largest_are_taken_printed_and_answered(self):
        s = self.source()
        port = s.getsockname()[1]
        s.settimeout(10)
        # 65,506: the largest whose text echo (the text and a zero byte) an IPv4 datagram holds.
        sizes = [10240, 20000, 65506]
        for size in sizes:
            s.sendto(b"y" * size, self.target)
            self.assertEqual(s.recvfrom(70000)[0], b"y" * size + b"\x00")
        self.assertTrue(self.running.wait_for_line("3 datagrams, %s bytes received" % format(sum(sizes), ",")))
        _, lines, err = self.running.stop()
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         ["Recv#%d: from 127.0.0.1:%d: %s" % (i + 1, port, "y" * size) for i, size in enumerate(sizes)])
        self.assertFalse([l for l in err if "too long" in l], err)


class MulticastReceiver(unittest.TestCase):
    def test_control_bytes_are_printed_escaped_and_big_datagrams_taken(self):
        running = e2e.Collected("/mr", "0.0.0.0", GROUP, "7310")
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        self.assertTrue(running.wait_for_line("Multicast receiver is created"), running.out_lines())
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        s.sendto(b"y" * 30000, (GROUP, 7310))
        s.sendto(b"\x1b[31mred\x1b[0m\\\x00", (GROUP, 7310))
        s.sendto(b"Data #1\x00", (GROUP, 7310))
        self.assertTrue(running.wait_for_line("Recv#3: Data #1"), running.out_lines())
        _, lines, err = running.stop()
        # A datagram beyond the old 10,239-byte buffers is taken and printed like any other.
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         ["Recv#1: " + "y" * 30000, r"Recv#2: \x1b[31mred\x1b[0m\\", "Recv#3: Data #1"])
        self.assertFalse([l for l in err if "too long" in l], err)


if __name__ == "__main__":
    e2e.main(netns=True)
