"""The multicast relay, run as a user would, inside a private network namespace whose loopback
carries the multicast groups, with listeners joined to the group on Port+1 and Port+2."""
import re
import signal
import socket
import time
import unittest

import nettest_e2e as e2e

GROUP = "239.2.2.2"
STATS_RE = re.compile(r"^recv [0-9,]+ datagrams, [0-9,]+ bytes; sent [0-9,]+ datagrams$")


def listener(port):
    return e2e.group_listener(GROUP, port)


def group_sender():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
    return s


class Relay(unittest.TestCase):
    def test_every_datagram_reaches_both_ports_unchanged(self):
        first, second = listener(7001), listener(7002)
        run = e2e.Running("/mp", "0.0.0.0", GROUP, "7000")
        sender = group_sender()
        payloads = [b"one\x00", b"", b"\x00\x01\x02 binary", b"L" * 65507, b"unicast"]
        total = sum(len(p) for p in payloads)
        try:
            self.assertTrue(run.wait_for_line("recv 0 datagrams, 0 bytes; sent 0 datagrams"), run.lines())
            for i, payload in enumerate(payloads):
                # The last one goes to the relay's port by unicast: it is relayed all the same.
                target = ("127.0.0.1", 7000) if i == len(payloads) - 1 else (GROUP, 7000)
                sender.sendto(payload, target)
                self.assertEqual(first.recvfrom(70000)[0], payload)
                self.assertEqual(second.recvfrom(70000)[0], payload)
            run.wait_for_line("recv 5 datagrams, %s bytes; sent 10 datagrams" % format(total, ","))
        finally:
            _, lines = run.stop()
            for s in (first, second, sender):
                s.close()
        self.assertEqual(lines[:3], [
            "CMyMulticastUdpSrcProxy is created",
            "CMyMulticastUdpDstProxy: source binded port is 0CMyMulticastUdpSrcProxyis created for port 7001",
            "CMyMulticastUdpDstProxy: source binded port is 0CMyMulticastUdpSrcProxyis created for port 7002",
        ])
        self.assertEqual(lines[3], "recv 0 datagrams, 0 bytes; sent 0 datagrams")
        self.assertTrue(all(STATS_RE.match(l) for l in lines[3:]), lines)
        self.assertEqual(lines[-1], "recv 5 datagrams, %s bytes; sent 10 datagrams" % format(total, ","))

    def test_group_that_cannot_be_joined_creates_no_destination(self):
        code, out, _ = e2e.run("/mp", "0.0.0.0", "1.2.3.4", "7000", timeout=20)
        self.assertEqual(code, 1)
        lines = e2e.lines(out)
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(
            "Error: setsockopt(for IPPROTO_IP, IP_ADD_MEMBERSHIP) failed WSAEINVAL - "), lines[0])

    def test_port_70000_listens_on_its_low_16_bits(self):
        # 70000 & 0xFFFF = 4464; the destination messages print 70001 and 70002.
        run = e2e.Running("/mp", "0.0.0.0", GROUP, "70000")
        first = listener(4465)
        sender = group_sender()
        try:
            self.assertTrue(run.wait_for_line("recv 0 datagrams, 0 bytes; sent 0 datagrams"), run.lines())
            sender.sendto(b"low bits\x00", (GROUP, 4464))
            self.assertEqual(first.recvfrom(100)[0], b"low bits\x00")
        finally:
            _, lines = run.stop()
            first.close()
            sender.close()
        self.assertTrue(lines[1].endswith("created for port 70001"), lines)
        self.assertTrue(lines[2].endswith("created for port 70002"), lines)


if __name__ == "__main__":
    e2e.main(netns=True)
