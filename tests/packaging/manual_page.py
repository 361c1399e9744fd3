"""The manual page: it renders without warnings (groff and man), carries the project version,
has its sections, and shows the README's examples and what the first one prints."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import nettest_e2e as e2e  # noqa: E402
import readme  # noqa: E402

PAGE = os.path.join(e2e.source_root(), "doc", "nettest.1")
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "TOOLS", "EXIT STATUS", "EXAMPLES",
            "LINUX AND WINDOWS", "TROUBLESHOOTING", "SEE ALSO"]


def rendered():
    """The page as man shows it, wide enough that no line of an example is folded."""
    p = subprocess.run(["man", "--warnings", "-l", PAGE], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, MANWIDTH="200", MANPAGER="cat"), timeout=60)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def section(text, title):
    lines = text.split("\n")
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i] and not lines[i].startswith(" ")), len(lines))
    return lines[start:end]


class ManualPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        p = subprocess.run(["groff", "-man", "-ww", "-z", PAGE], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=60)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
        code, text, err = rendered()
        self.assertEqual((code, err), (0, ""))
        headings = [l for l in text.split("\n") if l and not l.startswith(" ")][1:-1]
        self.assertEqual(headings, SECTIONS)

    def test_names_the_project_version(self):
        with open(PAGE, encoding="utf-8") as f:
            header = next(l for l in f if l.startswith(".TH "))
        self.assertIn('"nettest %s"' % e2e.project_version(), header)

    def test_examples_are_the_readmes(self):
        _, text, _ = rendered()
        examples = section(text, "EXAMPLES")
        commands = [tuple(l.split()[1:]) for l in examples if re.match(r"^ {7}nettest ", l)]
        readme_commands, transcripts = readme.examples()
        self.assertEqual(commands, readme_commands)
        # What the first example prints, as the README shows it.
        at = next(i for i, l in enumerate(examples) if "The first example prints" in l)
        shown = [l.strip() for l in examples[at + 1:] if l.strip()]
        self.assertEqual(shown, transcripts[readme_commands[0]])


if __name__ == "__main__":
    e2e.main()
