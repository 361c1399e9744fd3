"""Without arguments nettest prints its six usage lines and exits with code 4."""
import unittest

import nettest_e2e as e2e

USAGE = [
    "usage: {0} Server[:Port] filein fileout",
    "{0} /udps Port Ip",
    "{0} /udpr Port [Ip]",
    "{0} /ms [IfIp] [McIp] [Port] [ttl] // send 20 multicast udp to port (default 6000) to mcip "
    "(default 224.0.0.0) with ttl (default 0) ",
    "{0} /mr [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
    "Port (default is 6000)",
    "{0} /mp [IfIp] [McIp] [Port] // recv multicast & unicast udp on iface with IfIp from McIp to "
    "Port (default is 6000)",
]


class Usage(unittest.TestCase):
    def test_no_argument_prints_usage_and_exits_4(self):
        code, out, _ = e2e.run()
        self.assertEqual(code, 4)
        # The Windows C runtime ends its lines with CR LF.
        lines = out.replace(b"\r\n", b"\n").decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "", "the output ends with a line feed")
        lines = lines[:-1]
        self.assertEqual(len(lines), 6, out)
        # The program prints its own invocation name, whatever form the system gives it.
        name = lines[0][len("usage: "):-len(" Server[:Port] filein fileout")]
        self.assertTrue(name.endswith("nettest") or name.lower().endswith("nettest.exe"), name)
        self.assertEqual(lines, [u.format(name) for u in USAGE])

    def test_nothing_selected_ends_at_once_with_0(self):
        code, out, _ = e2e.run("/xyz", timeout=20)
        self.assertEqual(code, 0)


if __name__ == "__main__":
    e2e.main()
