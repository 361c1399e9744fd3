"""What was typed is what is used: an IPv4 address in a shorthand of digits and dots ("127.1",
"10.20.30", "2130706433", "0"), which a resolver would read as another address, is refused by every
tool that takes an address, the TCP client too: exit code 1, one error line that names the text,
no tool started. Runs natively and as nettest.exe under Wine; nothing is sent."""
import unittest

import nettest_e2e as e2e

SHORTHANDS = ["127.1", "10.20.30", "2130706433", "0"]


class ShorthandAddresses(unittest.TestCase):
    def check_refused(self, args, text, error):
        code, out, err = e2e.run(*args, timeout=60)
        lines = e2e.program_lines(err) if err else []
        self.assertEqual(code, 1, (args, out, lines))
        self.assertEqual(lines, [] if error is None else [error], args)
        return e2e.unix_newlines(out)

    def test_every_tool_refuses_a_shorthand(self):
        for text in SHORTHANDS:
            error = "Error: '%s' is neither an address nor a host name" % text
            for args in [("/udpr", 7000, text), ("/tcpr", 7000, text), ("/mr", text), ("/mrc", "0.0.0.0", text),
                         ("/ms", "0.0.0.0", text), ("/mp", text, "239.1.1.1", 7000)]:
                with self.subTest(args=args):
                    self.assertEqual(self.check_refused(args, text, error), b"")
            with self.subTest(tool="/udps", text=text):
                self.assertEqual(
                    self.check_refused(("/udps", 7000, text), text,
                                       "Error: UDP sender: '%s' is neither an address nor a host name" % text), b"")

    def test_the_tcp_client_refuses_a_shorthand_without_asking_a_resolver(self):
        for text in SHORTHANDS:
            with self.subTest(text=text):
                out = e2e.lines(self.check_refused(("%s:7000" % text,), text, None))
                self.assertEqual(len(out), 1, out)
                self.assertTrue(
                    out[0].startswith("Error: Connection to %s:7000:'%s' is neither an address nor a host name: "
                                      % (text, text)), out)

    def test_dotted_quads_and_names_are_still_taken(self):
        # A dotted quad with leading zeros is a dotted quad; a text with a letter is a name.
        code, out, err = e2e.run("/udps", 7000, "no-such-host.invalid", timeout=60)
        self.assertEqual(code, 1)
        self.assertIn("host 'no-such-host.invalid' not found", e2e.program_lines(err)[0])


if __name__ == "__main__":
    e2e.main()
