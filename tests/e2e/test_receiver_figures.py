"""What the UDP and multicast receivers make of what arrives, against senders written here:
payloads that hold control bytes are printed escaped and echoed unchanged. Runs natively and as
nettest.exe under Wine, inside a private network namespace."""
import socket
import unittest

import nettest_e2e as e2e

GROUP = "239.1.1.1"


class UdpReceiver(unittest.TestCase):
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


class MulticastReceiver(unittest.TestCase):
    def test_control_bytes_are_printed_escaped(self):
        running = e2e.Collected("/mr", "0.0.0.0", GROUP, "7310")
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        self.assertTrue(running.wait_for_line("Multicast receiver is created"), running.out_lines())
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(s.close)
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        s.sendto(b"\x1b[31mred\x1b[0m\\\x00", (GROUP, 7310))
        s.sendto(b"Data #1\x00", (GROUP, 7310))
        self.assertTrue(running.wait_for_line("Recv#2: Data #1"), running.out_lines())
        _, lines, _ = running.stop()
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         [r"Recv#1: \x1b[31mred\x1b[0m\\", "Recv#2: Data #1"])


if __name__ == "__main__":
    e2e.main(netns=True)
