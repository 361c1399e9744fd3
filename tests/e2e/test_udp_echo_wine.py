"""The UDP echo test with the program under test as a user runs it: receiver and sender in one
process, then the sender against an echo peer written here. Runs natively and as nettest.exe under
Wine, inside a private network namespace (the sender's source port 4000 is then free)."""
import signal
import socket
import time
import unittest

import nettest_e2e as e2e


def text_lines(data):
    # The Windows C runtime ends its lines with CR LF; the writer of the tools writes LF alone.
    return e2e.lines(data.replace(b"\r\n", b"\n"))


class UdpEcho(unittest.TestCase):
    # The sender's source port 4000 is fixed: the test whose sender ends by itself runs first.
    def test_2_receiver_and_sender_in_one_process(self):
        # The receiver never ends by itself: the user stops the program once the sender is done.
        _, out = e2e.run_until(["/udpr/udps", "7000", "127.0.0.1"], "20 datagrams, 170 bytes received")
        lines = text_lines(out)
        self.assertEqual(lines[0], "UDP receiver is created on 127.0.0.1:7000")
        self.assertEqual(lines[1], "CMyUdpSend: source binded port is 4000"
                                   "UDP sender is created to send to 127.0.0.1:7000")
        self.assertEqual([l for l in lines if l.startswith("Recv: from")],
                         ["Recv: from 127.0.0.1:7000: Data #%d" % i for i in range(20)])
        self.assertEqual([l for l in lines if l.startswith("Recv#")],
                         ["Recv#%d: from 127.0.0.1:4000: Data #%d" % (i + 1, i) for i in range(20)])

    def test_1_sender_against_an_echo_peer_ends_by_itself(self):
        echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        echo.bind(("127.0.0.1", 7002))
        echo.settimeout(0.2)
        proc = e2e.start("/udps", "7002", "127.0.0.1")
        payloads = []
        # Generous: the loop ends with the 20th datagram. The first Wine start in a new prefix
        # builds the prefix first (8 s on an idle machine here, far more on a busy one).
        deadline = time.monotonic() + 90
        while len(payloads) < 20 and time.monotonic() < deadline:
            try:
                data, addr = echo.recvfrom(1000)
            except socket.timeout:
                continue
            payloads.append((data, addr[1]))
            echo.sendto(data, addr)
        out, _ = proc.communicate(timeout=15)
        echo.close()
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(payloads, [(b"Data #%d\x00" % i, 4000) for i in range(20)])
        lines = text_lines(out)
        self.assertEqual([l for l in lines if l.startswith("Recv: from")],
                         ["Recv: from 127.0.0.1:7002: Data #%d" % i for i in range(20)])


if __name__ == "__main__":
    e2e.main(netns=True)
