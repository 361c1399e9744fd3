"""Without arguments nettest prints its six usage lines and exits with code 4; --help, -h and /?
print the same lines and the options and exit with 0; --version prints the project version and
exits with 0. A command line that cannot be run (an unknown option, a malformed value of an
option) says why and shows the usage on standard error, exit code 4; values not read as typed are
named there before the tools run."""
import unittest

import nettest_e2e as e2e


def output_lines(out):
    text = out.decode("utf-8")
    return text.split("\n")


class Usage(unittest.TestCase):
    def check_usage(self, out, options=False):
        lines = output_lines(out)
        self.assertEqual(lines[-1], "", "the output ends with a line feed")
        lines = lines[:-1]
        # The program prints its own invocation name, whatever form the system gives it.
        name = lines[0][len("usage: "):-len(" Server[:Port] filein fileout")]
        self.assertTrue(name.endswith("nettest") or name.lower().endswith("nettest.exe"), name)
        self.assertEqual(lines[:6], e2e.usage_lines(name))
        if not options:
            self.assertEqual(len(lines), 6, out)
            return
        self.assertEqual(lines[6], "%s /tcpr [Port] [Ip] // TCP echo receiver on Port (default 6000): a dotted quad "
                         "Ip listens on that IPv4 address only, else IPv6 on Ip or on every address" % name)
        self.assertEqual(lines[7], "%s /stampr [Port] [Ip] // STAMP reflector on Port (default 862), stateful, for any "
                         "STAMP sender: a dotted quad Ip makes it IPv4, else IPv6 on Ip or on every address" % name)
        self.assertEqual(lines[8], "%s /stamps [Port] [Ip] // STAMP (RFC 8762) sender to a reflector on Port (default "
                         "862): loss, delay and jitter per direction" % name)
        self.assertEqual(lines[9], "options, anywhere on the command line:")
        for option in ("--half-close ", "--count N ", "--interval MS ", "--size BYTES ", "--rate RATE ", "--time SECONDS ",
                       "--json FILE "):
            self.assertTrue(any(line.startswith("  " + option) for line in lines[10:]), (option, lines))

    def check_nothing_on_stderr(self, err):
        # Wine may write diagnostics of its own there (a prefix being made, for example).
        if not e2e.under_wine():
            self.assertEqual(err, b"")

    def test_no_argument_prints_usage_and_exits_4(self):
        code, out, _ = e2e.run()
        self.assertEqual(code, 4)
        self.check_usage(out)

    def test_help_prints_usage_and_exits_0(self):
        for word in ["--help", "-h", "/?"]:
            with self.subTest(word=word):
                code, out, err = e2e.run(word)
                self.assertEqual(code, 0)
                self.check_usage(out, options=True)
                self.check_nothing_on_stderr(err)

    def test_version_prints_project_version_and_exits_0(self):
        code, out, err = e2e.run("--version")
        self.assertEqual(code, 0)
        self.assertEqual(output_lines(out), ["nettest " + e2e.project_version(), ""])
        self.check_nothing_on_stderr(err)

    def test_a_command_line_that_cannot_run_names_its_fault_and_exits_4(self):
        cases = [(("/xyz",), "Error: '/xyz' selects no tool"),
                 (("/?x",), "Error: '/?x' selects no tool"),
                 (("/udpr", "7000", "--bogus"), "Error: unknown option '--bogus'"),
                 (("-x", "/udpr"), "Error: unknown option '-x'"),
                 (("/ms", "--count", "0"), "Error: bad value '0' for option '--count'"),
                 (("/udps", "7000", "::1", "--size", "10"),
                  "Error: bad value '10' for option '--size': at least 17 bytes hold the number of datagram 20, "
                  "its zero byte and the send time")]
        for args, problem in cases:
            with self.subTest(args=args):
                code, out, err = e2e.run(*args, timeout=20)
                self.assertEqual(code, 4)
                self.assertEqual(out, b"", "nothing runs")
                lines = e2e.program_lines(err)
                self.assertIn(problem, lines)
                after = lines[lines.index(problem) + 1:]
                self.assertTrue(after and after[0].startswith("usage: "), lines)
                self.check_usage(("\n".join(after) + "\n").encode(), options=True)

    def test_a_destination_port_not_typed_as_a_number_is_refused_before_the_run(self):
        # It was once read as port 0 and connected to.
        code, out, err = e2e.run("[::1]:abc", timeout=30)
        self.assertEqual(code, 4)
        self.assertEqual(out, b"", "nothing runs")
        lines = e2e.program_lines(err)
        self.assertEqual(lines[0], "Error: bad destination port 'abc': a number from 1 to 65,535", lines)


if __name__ == "__main__":
    e2e.main()
