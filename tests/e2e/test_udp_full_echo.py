"""Full echoes and big datagrams: `/udpr --echo-all` answers each datagram with all of it (the text
echo stays the default), datagrams beyond 10,239 bytes up to 65,507 are taken, printed by their
text and answered, the sender reports the bytes that came back, and `/udps --source-port` chooses
the source port, whose bind error names it. Runs natively and as nettest.exe under Wine."""
import re
import socket
import unittest

import nettest_e2e as e2e


class UdpFullEcho(unittest.TestCase):
    def receiver(self, *options):
        port = e2e.free_udp_port()
        run = e2e.Collected("/udpr", port, "127.0.0.1", *options)
        self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
        self.assertTrue(run.wait_for_line("UDP receiver is created on 127.0.0.1:%d" % port, timeout=30))
        return port, run

    def answers(self, port, sizes):
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        peer.settimeout(20)
        self.addCleanup(peer.close)
        got = []
        for k, size in enumerate(sizes):
            datagram = (b"Data #%d\0" % k).ljust(size, bytes([k + 1]))
            peer.sendto(datagram, ("127.0.0.1", port))
            answer, _ = peer.recvfrom(70000)
            got.append((datagram, answer))
        return peer.getsockname()[1], got

    def test_answers_by_option(self):
        sizes = [9, 1400, 10240, 20000, 65507]
        for options, whole in [((), False), (("--echo-all",), True)]:
            with self.subTest(options=options):
                port, run = self.receiver(*options)
                source, got = self.answers(port, sizes)
                for k, (datagram, answer) in enumerate(got):
                    self.assertEqual(answer, datagram if whole else b"Data #%d\0" % k, len(datagram))
                total = "%d datagrams, %s bytes received" % (len(sizes), format(sum(sizes), ","))
                self.assertTrue(run.wait_for_line(total, timeout=10), run.out_lines())
                run.stop()
                lines = run.out_lines()
                for k in range(len(sizes)):
                    self.assertIn("Recv#%d: from 127.0.0.1:%d: Data #%d" % (k + 1, source, k), lines)

    def test_the_sender_reports_what_came_back_in_size(self):
        port, run = self.receiver("--echo-all")
        code, out, err = e2e.run("/udps", port, "127.0.0.1", "--source-port", "0", "--count", "5", "--interval", "0",
                                 "--size", "20000", timeout=60)
        err = e2e.program_lines(err)
        self.assertEqual(code, 0, err)
        self.assertIn("5 datagrams sent, 5 answered, 0 lost (0.0%), 0 duplicated", err)
        self.assertIn("100,000 bytes sent, 100,000 bytes answered", err)
        first = e2e.lines(out)[0]
        bound = int(re.match(r"^CMyUdpSend: source binded port is (\d+)UDP sender", first).group(1))
        self.assertNotIn(bound, (0, 4000))

    def test_a_source_port_in_use_is_named(self):
        held = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        held.bind(("::", 0))
        self.addCleanup(held.close)
        port = held.getsockname()[1]
        code, out, err = e2e.run("/udps", 9, "::1", "--source-port", port, "--count", "1", timeout=60)
        lines = e2e.lines(out)
        # The system's text follows where the system gives one (Wine gives none).
        self.assertRegex(lines[0], r"^Error: bind\(\) to port %d WSAEADDRINUSE( - .+)?$" % port)


if __name__ == "__main__":
    e2e.main()
