"""The UDP echo test with the program under test as a user runs it: receiver and sender in one
process, then the sender against an echo peer written here. Runs natively and as nettest.exe under
Wine, inside a private network namespace (the sender's source port 4000 is then free)."""
import socket
import unittest

import nettest_e2e as e2e


class UdpEcho(unittest.TestCase):
    def setUp(self):
        # The sender's source port 4000 is fixed: each case waits until the previous one's sender
        # has let it go (a program under Wine may take a moment to end).
        self.assertTrue(e2e.wait_for(lambda: e2e.udp_port_free(4000), timeout=30), "port 4000 stays in use")

    def test_receiver_and_sender_in_one_process(self):
        # The receiver never ends by itself: the user stops the program once the sender is done.
        _, out = e2e.run_until(["/udpr/udps", "7000", "127.0.0.1"], "20 datagrams, 170 bytes received")
        lines = e2e.lines(out)
        e2e.check_echo_test_lines(self, lines)

    def test_sender_against_an_echo_peer_ends_by_itself(self):
        # Generous: the first Wine start in a new prefix builds the prefix first (8 s on an idle
        # machine here, far more on a busy one).
        code, out, received, _ = e2e.sender_against_echo_peer(7002, timeout=90)
        self.assertEqual(code, 0)
        self.assertEqual(received, [(b"Data #%d\x00" % i, 4000) for i in range(20)])
        self.assertEqual([l for l in e2e.lines(out) if l.startswith("Recv: from")],
                         ["Recv: from 127.0.0.1:7002: Data #%d" % i for i in range(20)])

    def test_receiver_on_every_address_answers_ipv4_and_ipv6(self):
        # Without Ip, and with 0.0.0.0, the receiver listens on :: in dual stack on every system:
        # an IPv4 sender is answered as an IPv6 one is, and shown by its IPv4-mapped address.
        for args in (("7010",), ("7010", "0.0.0.0")):
            with self.subTest(args=args):
                run = e2e.Running("/udpr", *args)
                ports = []
                try:
                    self.assertTrue(run.wait_for_line("0 datagrams, 0 bytes received", timeout=60), run.lines())
                    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                        with socket.socket(family, socket.SOCK_DGRAM) as peer:
                            peer.bind((host, 0))
                            ports.append(peer.getsockname()[1])
                            peer.settimeout(10)
                            peer.sendto(b"hi\x00", (host, 7010))
                            answer, source = peer.recvfrom(100)
                            self.assertEqual((answer, source[:2]), (b"hi\x00", (host, 7010)))
                    self.assertTrue(run.wait_for_line("2 datagrams, 6 bytes received"), run.lines())
                finally:
                    _, lines = run.stop()
                self.assertEqual(lines[0], "UDP receiver is created on :::7010")
                self.assertEqual([l for l in lines if l.startswith("Recv#")],
                                 ["Recv#1: from ::ffff:7f00:1:%d: hi" % ports[0], "Recv#2: from ::1:%d: hi" % ports[1]])

if __name__ == "__main__":
    e2e.main(netns=True)
