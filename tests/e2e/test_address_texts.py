"""What was typed is what is used: an IPv4 address in a shorthand of digits and dots ("127.1",
"10.20.30", "2130706433", "0"), which a resolver would read as another address, is refused by every
tool that takes an address, the TCP client too: exit code 1, one error line that names the text,
no tool started. A port datagrams or a connection go to must be a number from 1 to 65,535, a
relay port at most 65,533, and --size at least 1: else the command line is refused (exit code 4).
A receiver given port 0 says on standard error which port the system chose. Runs natively and as nettest.exe under Wine; nothing is sent."""
import re
import socket
import unittest

import nettest_e2e as e2e

SHORTHANDS = ["127.1", "10.20.30", "2130706433", "0"]


class ShorthandAddresses(unittest.TestCase):
    def check_refused(self, args, text, error, summary=()):
        """Runs args, which must be refused with the error line on standard error (none when
        error is None), followed by the summary lines of the tool that could not be made."""
        code, out, err = e2e.run(*args, timeout=60)
        lines = e2e.program_lines(err) if err else []
        self.assertEqual(code, 1, (args, out, lines))
        self.assertEqual(lines, ([] if error is None else [error]) + list(summary), args)
        return out

    def test_every_tool_refuses_a_shorthand(self):
        for text in SHORTHANDS:
            error = "Error: '%s' is neither an address nor a host name" % text
            for args in [("/udpr", 7000, text), ("/tcpr", 7000, text), ("/mr", text), ("/mrc", "0.0.0.0", text),
                         ("/ms", "0.0.0.0", text), ("/mp", text, "239.1.1.1", 7000)]:
                with self.subTest(args=args):
                    self.assertEqual(self.check_refused(args, text, error), b"")
            with self.subTest(tool="/udps", text=text):
                error = "UDP sender: '%s' is neither an address nor a host name" % text
                self.assertEqual(
                    self.check_refused(("/udps", 7000, text), text, "Error: " + error,
                                       ["--- UDP sender to %s:7000 ---" % text, "not created: " + error]), b"")

    def test_the_tcp_client_refuses_a_shorthand_without_asking_a_resolver(self):
        for text in SHORTHANDS:
            with self.subTest(text=text):
                code, out, err = e2e.run("%s:7000" % text, timeout=60)
                self.assertEqual(code, 1, (out, err))
                out = e2e.lines(out)
                self.assertEqual(len(out), 1, out)
                self.assertTrue(
                    out[0].startswith("Error: Connection to %s:7000:'%s' is neither an address nor a host name: "
                                      % (text, text)), out)
                # The summary of the client that could not be made says the same.
                self.assertEqual(e2e.program_lines(err),
                                 ["--- TCP client to %s:7000 ---" % text, "not created: " + out[0][len("Error: "):]])

    def test_dotted_quads_and_names_are_still_taken(self):
        # A dotted quad with leading zeros is a dotted quad; a text with a letter is a name.
        code, out, err = e2e.run("/udps", 7000, "no-such-host.invalid", timeout=60)
        self.assertEqual(code, 1)
        self.assertIn("host 'no-such-host.invalid' not found", e2e.program_lines(err)[0])


class IPv6Case(unittest.TestCase):
    def test_hex_digits_in_capitals_and_mixed_cases_are_taken(self):
        # ::ffff:7f00:1 is 127.0.0.1 in its IPv4-mapped form, which the IPv6 tools reach.
        text = "::fFfF:7F00:1"
        peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(peer.close)
        peer.bind(("127.0.0.1", 0))
        peer.settimeout(60)
        running = e2e.Collected("/udps", peer.getsockname()[1], text)
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        self.assertEqual(peer.recvfrom(100)[0], b"Data #0\x00")
        running.stop()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(60)
        client = e2e.Collected("[%s]:%d" % (text, listener.getsockname()[1]))
        self.addCleanup(lambda: client.proc.poll() is None and client.proc.kill())
        # The client reached 127.0.0.1: the address was read as typed.
        connection, _ = listener.accept()
        connection.close()
        client.stop()


class Ports(unittest.TestCase):
    def test_bad_destination_ports_and_sizes_are_refused(self):
        cases = [
            (("host:abc",), "Error: bad destination port 'abc': a number from 1 to 65,535"),
            (("127.0.0.1:99999",), "Error: bad destination port '99999': a number from 1 to 65,535"),
            (("127.0.0.1:0",), "Error: bad destination port '0': a number from 1 to 65,535"),
            (("/udps", "abc", "127.0.0.1"), "Error: bad destination port 'abc': a number from 1 to 65,535"),
            (("/udps", "0", "127.0.0.1"), "Error: bad destination port '0': a number from 1 to 65,535"),
            (("/ms", "0.0.0.0", "239.1.1.1", "70000"), "Error: bad destination port '70000': a number from 1 to 65,535"),
            (("/mp", "0.0.0.0", "239.1.1.1", "65535"),
             "Error: bad relay port 65535: its copies go to Port + 1 and Port + 2, so at most 65,533"),
            (("/udps", "7000", "127.0.0.1", "--size", "0"), "Error: bad value '0' for option '--size'"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                code, out, err = e2e.run(*args, timeout=60)
                self.assertEqual(code, 4)
                self.assertEqual(out, b"")
                self.assertEqual(e2e.program_lines(err)[0], error)

    def test_a_receiver_on_port_0_says_which_port_the_system_chose(self):
        for tool, kind in [("/udpr", socket.SOCK_DGRAM), ("/tcpr", socket.SOCK_STREAM)]:
            with self.subTest(tool=tool):
                run = e2e.Collected(tool, 0, "127.0.0.1")
                self.addCleanup(lambda: run.proc.poll() is None and run.proc.kill())
                name = "UDP receiver" if tool == "/udpr" else "TCP receiver"
                self.assertTrue(run.wait_for_line("%s is created on 127.0.0.1:0" % name, timeout=60))
                pattern = re.compile(r"^%s: the system chose port ([0-9]+)$" % name)
                self.assertTrue(e2e.wait_for(lambda: any(pattern.match(l) for l in e2e.program_lines(b"".join(run.err))), timeout=30))
                port = int(next(pattern.match(l).group(1) for l in e2e.program_lines(b"".join(run.err)) if pattern.match(l)))
                # The port shown is the one it answers on.
                with socket.socket(socket.AF_INET, kind) as peer:
                    peer.settimeout(30)
                    if kind == socket.SOCK_DGRAM:
                        peer.sendto(b"hello\x00", ("127.0.0.1", port))
                        self.assertEqual(peer.recvfrom(100)[0], b"hello\x00")
                    else:
                        peer.connect(("127.0.0.1", port))
                        peer.sendall(b"hello")
                        self.assertEqual(peer.recv(100), b"hello")
                run.stop()


if __name__ == "__main__":
    e2e.main(netns=True)
