"""The UDP test receiver and sender, run as a user would, against peers written here. Runs in a
private network namespace, so the fixed source port 4000 of the sender is free."""
import re
import socket
import time
import unittest

import nettest_e2e as e2e

STATS_RE = re.compile(r"^[0-9,]+ datagrams, [0-9,]+ bytes received$")


def recv_reply(sock, timeout=5.0):
    sock.settimeout(timeout)
    data, _ = sock.recvfrom(65536)
    return data


class Receiver(unittest.TestCase):
    def start_receiver(self, *args):
        run = e2e.Running("/udpr", *args)
        # The first statistics line (all zero) comes after half a second.
        self.assertTrue(run.wait_for_line("0 datagrams, 0 bytes received"), run.lines())
        return run

    def check_echo_session(self, family, bind_host, args, shown_host, created_line):
        run = self.start_receiver(*args)
        peer = socket.socket(family, socket.SOCK_DGRAM)
        try:
            peer.bind((bind_host, 0))
            peer_port = peer.getsockname()[1]
            target = (bind_host, 7000)
            cases = [
                (b"hello\x00", b"hello\x00", "hello"),
                (b"a\x00b", b"a\x00", "a"),           # text and reply stop at the first zero
                (b"", b"\x00", ""),                   # empty: the reply is a single zero byte
                (b"x" * 10239, b"x" * 10239 + b"\x00", "x" * 10239),
                (b"y" * 10240, b"y" * 10240 + b"\x00", "y" * 10240),  # beyond the old 10,239 bytes
                # The largest whose text echo (the text and a zero byte) an IPv4 datagram still holds.
                (b"z" * 65506, b"z" * 65506 + b"\x00", "z" * 65506),
                (b"no zero", b"no zero\x00", "no zero"),
            ]
            for payload, reply, _ in cases:
                peer.sendto(payload, target)
                self.assertEqual(recv_reply(peer), reply)
            peer.sendto(b"last\x00", target)
            self.assertEqual(recv_reply(peer), b"last\x00")
            total = sum(len(p) for p, _, _ in cases) + len(b"last\x00")
            run.wait_for_line("%d datagrams, %s bytes received" % (len(cases) + 1, format(total, ",")))
        finally:
            code, lines = run.stop()
            peer.close()
        self.assertEqual(lines[0], created_line)
        self.assertEqual(lines[1], "n.w")
        # Every datagram's lines, in order, with the statistics lines between them.
        events = [l for l in lines[2:] if not STATS_RE.match(l)]
        stats = [l for l in lines[2:] if STATS_RE.match(l)]
        expected = []
        n = 0
        for payload, _, text in cases:
            n += 1
            expected += ["n.r...", "Recv#%d: from %s:%d: %s" % (n, shown_host, peer_port, text),
                         "ReplyData %d is sent" % n]
        n += 1
        expected += ["n.r...", "Recv#%d: from %s:%d: last" % (n, shown_host, peer_port),
                     "ReplyData %d is sent" % n]
        self.assertEqual(events, expected)
        self.assertEqual(stats[0], "0 datagrams, 0 bytes received")
        self.assertEqual(stats[-1], "%d datagrams, %s bytes received" % (n, format(total, ",")))
        # A statistics line only when something arrived since the previous one.
        self.assertEqual(len(stats), len(set(stats)))
        self.assertEqual(lines[0:2] + [l for l in lines[2:]], lines)

    def test_ipv4_receiver_echoes_and_counts(self):
        self.check_echo_session(socket.AF_INET, "127.0.0.1", ["7000", "127.0.0.1"], "127.0.0.1",
                                "UDP receiver is created on 127.0.0.1:7000")

    def test_ipv6_receiver_echoes_and_counts(self):
        self.check_echo_session(socket.AF_INET6, "::1", ["7000", "::1"], "::1",
                                "UDP receiver is created on ::1:7000")

    def test_ipv4_receiver_listens_on_every_address_whatever_ip_is_given(self):
        run = self.start_receiver("7000", "10.1.2.3")
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            peer.sendto(b"hi\x00", ("127.0.0.1", 7000))
            self.assertEqual(recv_reply(peer), b"hi\x00")
        finally:
            code, lines = run.stop()
            peer.close()
        self.assertEqual(lines[0], "UDP receiver is created on 10.1.2.3:7000")

    def test_idle_receiver_prints_one_statistics_line(self):
        run = self.start_receiver("7000", "127.0.0.1")
        time.sleep(1.5)  # two more ticks with nothing to report
        code, lines = run.stop()
        self.assertEqual(lines, ["UDP receiver is created on 127.0.0.1:7000", "n.w",
                                          "0 datagrams, 0 bytes received"])

    def test_digit_grouping_in_statistics(self):
        run = self.start_receiver("7000", "127.0.0.1")
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            for _ in range(3):
                peer.sendto(b"z" * 9000 + b"\x00", ("127.0.0.1", 7000))
                recv_reply(peer)
            self.assertTrue(run.wait_for_line("3 datagrams, 27,003 bytes received"), run.lines())
        finally:
            run.stop()
            peer.close()

    def test_port_in_use_reports_bind_error_and_next_tool_starts(self):
        # The receivers of the cases before used the port; a program under Wine may take a moment
        # to let it go.
        self.assertTrue(e2e.wait_for(lambda: e2e.udp_port_free(7000, "0.0.0.0"), timeout=30), "port 7000 stays in use")
        blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        blocker.bind(("0.0.0.0", 7000))
        echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            proc = e2e.start("/udpr/udps", "7000", "127.0.0.1")
            out, err = proc.communicate(timeout=30)
        finally:
            blocker.close()
            echo.close()
        lines = e2e.lines(out)
        self.assertRegex(lines[0], "^" + e2e.system_text_pattern("Error: bind() WSAEADDRINUSE"))
        self.assertTrue(lines[1].startswith(
            "CMyUdpSend: source binded port is 4000UDP sender is created to send to 127.0.0.1:7000"),
            lines[1])
        # The sender ran to its end; the receiver that could not be created fails the run.
        self.assertEqual(proc.returncode, 1)


class Sender(unittest.TestCase):
    def test_sender_sends_twenty_numbered_datagrams_and_ends(self):
        code, out, received, ended_after = e2e.sender_against_echo_peer(7001, timeout=20)
        self.assertEqual(code, 0)
        self.assertEqual(received, [(b"Data #%d\x00" % i, 4000) for i in range(20)])
        self.assertLess(ended_after, 3.0)
        lines = e2e.lines(out)
        self.assertEqual(lines[0], "CMyUdpSend: source binded port is 4000"
                                   "UDP sender is created to send to 127.0.0.1:7001")
        self.assertEqual(lines[1], "n.w")
        expected = []
        for i in range(20):
            expected += ["T", "n.w", "on timer Send Data #%d..." % i, "Data %d is sent" % i,
                         "n.r...", "Recv: from 127.0.0.1:7001: Data #%d" % i]
        expected += ["T"]
        self.assertEqual(lines[2:], expected)


if __name__ == "__main__":
    e2e.main(netns=True)
