"""The UDP sender's destination: a host name is looked up (IPv6 first, then IPv4, which selects the
IPv4 sender); a text that is neither an address nor a name that resolves is an error on standard
error that names it, and no sender is created (its summary says why); nor is one whose --size the
name's IPv4 address cannot carry. Runs natively and as nettest.exe under Wine, in a private network
namespace whose resolver reads a hosts file of this test's own, so that no query
leaves the machine and the source port 4000 is free."""
import socket
import unittest

import nettest_e2e as e2e

PORT = 7330

# localhost has both 127.0.0.1 and ::1, the IPv4 address listed first; v4only.test has only an
# IPv4 address.
HOSTS = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n127.0.0.1 v4only.test\n"


class SenderNames(unittest.TestCase):
    def test_a_host_name_is_looked_up_ipv6_first(self):
        cases = [
            # (name, family and address the datagrams must reach, address shown)
            ("localhost", socket.AF_INET6, "::1", "::1"),
            ("v4only.test", socket.AF_INET, "127.0.0.1", "127.0.0.1"),
        ]
        for name, family, address, shown in cases:
            with self.subTest(name=name):
                peer = socket.socket(family, socket.SOCK_DGRAM)
                self.addCleanup(peer.close)
                peer.bind((address, PORT))
                peer.settimeout(90)
                # The port 4000 of the previous case's sender may take a moment to be free.
                self.assertTrue(e2e.wait_for(lambda: e2e.udp_port_free(4000), timeout=30))
                running = e2e.Running("/udps", str(PORT), name)
                try:
                    data, source = peer.recvfrom(100)
                finally:
                    code, lines = running.stop()
                self.assertEqual((data, source[1]), (b"Data #0\x00", 4000))
                self.assertEqual(lines[0], "CMyUdpSend: source binded port is 4000"
                                           "UDP sender is created to send to %s:%d" % (shown, PORT))

    def test_a_text_that_is_neither_address_nor_name_is_an_error(self):
        cases = [
            # (destination text, error line on standard error)
            ("no-such-host.invalid", "Error: UDP sender: host 'no-such-host.invalid' not found: "),
            # Mistyped addresses are no host names: no resolver is asked to read them (one may
            # read 10.20.30 as 10.20.0.30, or take [::1]:80 for ::1 without its port).
            ("10.20.30.400", "Error: UDP sender: '10.20.30.400' is neither an address nor a host name"),
            ("10.20.30", "Error: UDP sender: '10.20.30' is neither an address nor a host name"),
            ("[::1]:80", "Error: UDP sender: '[::1]:80' is neither an address nor a host name"),
            ("::1::2", "Error: UDP sender: '::1::2' is neither an address nor a host name"),
        ]
        for text, error in cases:
            with self.subTest(text=text):
                code, out, err = e2e.run("/udps", str(PORT), text, timeout=60)
                self.assertEqual(code, 1)
                self.assertEqual(out, b"")
                lines = e2e.program_lines(err)
                # The error, then the summary of the sender that could not be made, which says
                # the same.
                self.assertEqual(len(lines), 3, lines)
                self.assertTrue(lines[0].startswith(error), lines)
                self.assertEqual(lines[1:], ["--- UDP sender to %s:%d ---" % (text, PORT),
                                             "not created: " + lines[0][len("Error: "):]])

    def test_a_size_too_large_for_the_family_of_the_name_is_an_error(self):
        # Only the name's address tells that the sender is an IPv4 one, whose datagrams hold at
        # most 65,507 bytes.
        code, out, err = e2e.run("/udps", str(PORT), "v4only.test", "--size", "65520", timeout=60)
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        error = "UDP sender: --size 65520 is more than an IPv4 datagram holds (65,507 bytes)"
        self.assertEqual(e2e.program_lines(err), ["Error: " + error, "--- UDP sender to 127.0.0.1:%d ---" % PORT,
                                                  "not created: " + error])


if __name__ == "__main__":
    e2e.main(netns=True, hosts=HOSTS)
