"""Without arguments nettest prints its six usage lines and exits with code 4; --help, -h and /?
print the same lines and exit with 0; --version prints the project version and exits with 0."""
import unittest

import nettest_e2e as e2e


def output_lines(out):
    # The Windows C runtime ends its lines with CR LF.
    text = e2e.unix_newlines(out).decode("utf-8")
    return text.split("\n")


class Usage(unittest.TestCase):
    def check_usage(self, out):
        lines = output_lines(out)
        self.assertEqual(lines[-1], "", "the output ends with a line feed")
        lines = lines[:-1]
        self.assertEqual(len(lines), 6, out)
        # The program prints its own invocation name, whatever form the system gives it.
        name = lines[0][len("usage: "):-len(" Server[:Port] filein fileout")]
        self.assertTrue(name.endswith("nettest") or name.lower().endswith("nettest.exe"), name)
        self.assertEqual(lines, e2e.usage_lines(name))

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
                self.check_usage(out)
                self.check_nothing_on_stderr(err)

    def test_version_prints_project_version_and_exits_0(self):
        code, out, err = e2e.run("--version")
        self.assertEqual(code, 0)
        self.assertEqual(output_lines(out), ["nettest " + e2e.project_version(), ""])
        self.check_nothing_on_stderr(err)

    def test_nothing_selected_ends_at_once_with_0(self):
        # Words that only look like options are still command lines of tools.
        for args in [("/xyz",), ("/?x",)]:
            with self.subTest(args=args):
                code, out, _ = e2e.run(*args, timeout=20)
                self.assertEqual(code, 0)
                self.assertEqual(out, b"")


if __name__ == "__main__":
    e2e.main()
