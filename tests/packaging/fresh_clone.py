"""The README's first command on a fresh clone, run as a new user runs it. The repository's
committed HEAD is cloned into a temporary folder, so there is no build folder yet; the first call
of scripts/nettest builds the program and runs it, a second call starts without building, and the
README's first command runs its echo test inside a private network namespace (fixed ports)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import nettest_e2e as e2e  # noqa: E402
import readme  # noqa: E402

SKIP = 77
IN_NETNS = os.path.join(e2e.source_root(), "scripts", "in-netns")


def echo_bytes(count):
    """Payload bytes of the first count datagrams of the UDP sender: "Data #k" and a zero byte."""
    return sum(len("Data #%d" % k) + 1 for k in range(count))


class FreshClone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = e2e.source_root()
        head = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        if head.returncode != 0:
            print("SKIP: the source tree is not a git repository", file=sys.stderr)
            sys.exit(SKIP)
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                               stdout=subprocess.PIPE).stdout
        if dirty:
            print("note: uncommitted changes are not part of the clone", file=sys.stderr)
        cls.folder = tempfile.mkdtemp(prefix="nettest_clone_")
        cls.clone = os.path.join(cls.folder, "nettest")
        subprocess.run(["git", "clone", "--quiet", root, cls.clone], check=True, timeout=120)
        cls.script = os.path.join(cls.clone, "scripts", "nettest")
        cls.times = {}

    @classmethod
    def tearDownClass(cls):
        print("timings: " + ", ".join("%s %.1f s" % kv for kv in cls.times.items()), file=sys.stderr)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def call(self, name, *args, timeout=60):
        start = time.monotonic()
        p = subprocess.run([self.script] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
        self.times[name] = time.monotonic() - start
        return p

    def built_files(self):
        """Modification times of what a build makes or touches."""
        paths = [os.path.join(self.clone, "build", "run", "nettest"),
                 os.path.join(self.clone, "build", "run", "nettest.built"),
                 os.path.join(self.clone, "build", "run.log")]
        return {p: os.stat(p).st_mtime_ns for p in paths}

    def test_1_first_call_builds_the_program_alone_and_prints_the_usage(self):
        self.assertFalse(os.path.exists(os.path.join(self.clone, "build")), "a fresh clone has no build folder")
        p = self.call("first call (configure and build)", timeout=1200)
        self.assertEqual(p.returncode, 4, p.stderr.decode(errors="replace"))
        self.assertEqual(e2e.lines(p.stdout), e2e.usage_lines("nettest"))
        self.assertEqual(p.stderr, b"", "the build's output goes to the log")
        build = os.path.join(self.clone, "build", "run")
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            self.assertIn("NETTEST_TESTS:BOOL=OFF", f.read().split("\n"))
        for folder in ["tests", "googletest"]:
            self.assertFalse(os.path.exists(os.path.join(build, folder)), "nothing of the tests is configured")

    def test_2_second_call_starts_without_building(self):
        before = self.built_files()
        p = self.call("second call", "--version")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(e2e.lines(p.stdout), ["nettest " + e2e.project_version()])
        self.assertEqual(self.built_files(), before, "nothing is built or logged again")

    def test_3_readme_first_command_runs_the_echo_test(self):
        args = readme.first_command(self.clone)
        self.assertEqual(args, ("/udpr/udps", "7000", "127.0.0.1"), "the checks below are for this command")
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen([IN_NETNS, self.script] + list(args), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.PIPE)

            def printed():
                # pread leaves the file offset alone: the program writes through the same open
                # file, and a seek here would make its next line overwrite the start.
                fd = out.fileno()
                return e2e.lines(os.pread(fd, os.fstat(fd).st_size, 0))

            total = "20 datagrams, %s bytes received" % format(echo_bytes(20), ",")
            # The sender is done when its last answer has come back and the receiver counts 20.
            e2e.wait_for(lambda: total in printed() or proc.poll() is not None, timeout=60, step=0.05)
            time.sleep(1.0)  # the sender deletes itself half a second after its last datagram
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            err = proc.stderr.read()
            proc.stderr.close()
            lines = printed()
        self.assertTrue(e2e.ended_by_sigint(proc.returncode), (proc.returncode, err, lines))
        self.assertEqual(lines[:2], [
            "UDP receiver is created on 127.0.0.1:7000",
            "CMyUdpSend: source binded port is 4000UDP sender is created to send to 127.0.0.1:7000",
        ])
        for k in range(20):
            self.assertIn("Recv#%d: from 127.0.0.1:4000: Data #%d" % (k + 1, k), lines)
            self.assertIn("Recv: from 127.0.0.1:7000: Data #%d" % k, lines)
        self.assertIn(total, lines)
        self.assertEqual(len([l for l in lines if l.startswith("Recv#")]), 20, "the sender stops after 20")


if __name__ == "__main__":
    e2e.main()
