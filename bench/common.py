"""What every benchmark row shares: the run's settings, the log, starting and stopping the
programs under test and the peers, and the min-median-max of a figure."""
import os
import re
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The end-to-end tests' helpers start and watch nettest the same way.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from nettest_e2e import wait_for as wait_until  # noqa: E402
PEER_SOURCES = os.path.join(ROOT, "bench", "peers")

# Loss at or below this share of the datagrams (in percent) counts as lossless.
LOSSLESS_PERCENT = 0.01


class BenchError(Exception):
    """A measurement that could not be made or whose result is wrong (bytes missing, a program
    that failed): the figure is left out and the run ends with a failure."""


class Log:
    """The details of a run: every command, what it printed and every single figure."""

    def __init__(self, path):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        self.path = path
        self._file = open(path, "w", encoding="utf-8")
        self._start = time.monotonic()

    def write(self, text):
        stamp = "%8.2f " % (time.monotonic() - self._start)
        for line in str(text).rstrip("\n").split("\n"):
            self._file.write(stamp + line + "\n")
        self._file.flush()

    def close(self):
        self._file.close()


class Run:
    """The settings of one benchmark run and the programs it started."""

    def __init__(self, args, log, work, peers_dir):
        self.args = args
        self.log = log
        self.work = work
        self.peers_dir = peers_dir
        self.errors = []
        self.notes = []
        self._procs = []

    def peer(self, name):
        return os.path.join(self.peers_dir, name)

    def path(self, name):
        return os.path.join(self.work, name)

    def start(self, command, stdin=None, stdout=None, **kwargs):
        """Starts a program in the work folder; its standard error goes to the log afterwards.
        Standard input is empty unless given: nettest's TCP client then reads no keyboard and,
        without an input file, half-closes the connection at once."""
        self.log.write("$ " + " ".join(command))
        proc = subprocess.Popen(command, cwd=self.work, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                stdout=stdout if stdout is not None else subprocess.PIPE,
                                stderr=subprocess.PIPE, bufsize=0, **kwargs)
        proc.command = command
        self._procs.append(proc)
        return proc

    def finish(self, proc, timeout, sig=None, quiet=False):
        """Ends a program (with sig, if given and it still runs) and waits for it at most timeout
        seconds; returns (exit code, standard output text or None). With quiet, its standard
        output stays out of the log."""
        who = os.path.basename(proc.command[0])
        if sig is not None and proc.poll() is None:
            proc.send_signal(sig)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.log.write("%s: killed after %.0f s" % (who, timeout))
            raise BenchError("%s did not end within %.0f s" % (who, timeout))
        finally:
            if proc in self._procs:
                self._procs.remove(proc)
        text = out.decode("utf-8", "replace") if out is not None else None
        if text and not quiet:
            self.log.write("%s: %s" % (who, text))
        if err:
            self.log.write("%s, standard error: %s" % (who, err.decode("utf-8", "replace")))
        self.log.write("%s: exit code %s" % (who, proc.returncode))
        return proc.returncode, text

    def stop_all(self):
        """Ends whatever this run started and is still running (after a failure)."""
        for proc in list(self._procs):
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self._procs = []

    def note(self, message):
        """Something the reader of the table should know that is no failure."""
        self.log.write("NOTE " + message)
        if message not in self.notes:
            self.notes.append(message)

    def fail(self, row, message):
        self.log.write("ERROR %s: %s" % (row, message))
        self.errors.append("%s: %s" % (row, message))


def read_line(proc, pattern, timeout):
    """Reads standard output lines of proc until one matches pattern; returns the match."""
    import select
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        line = proc.stdout.readline()
        if not line:
            break
        match = re.match(pattern, line.decode("utf-8", "replace").strip())
        if match:
            return match
    raise BenchError("%s did not print %r within %.0f s" % (os.path.basename(proc.command[0]), pattern, timeout))


def parse(pattern, text, who):
    """The match of pattern in a program's output, or an error that names the program."""
    match = re.search(pattern, text or "", re.M)
    if not match:
        raise BenchError("unexpected output from %s: %r" % (who, (text or "")[-300:]))
    return match


def udp_port_bound(port):
    """Whether a UDP socket is bound to the port (in this network namespace)."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


def interrupt(run, proc, timeout=10):
    """Ends a receiver the way a user does (Ctrl+C)."""
    return run.finish(proc, timeout, sig=signal.SIGINT)


def spread(values):
    """(min, median, max) of a list of numbers."""
    return min(values), statistics.median(values), max(values)


def ordered(items, rep):
    """The items in the order of repetition rep: each repetition starts with the next item, so
    that no program always runs first or last."""
    shift = rep % len(items)
    return items[shift:] + items[:shift]


def side_by_side(run, row, tools, reps):
    """Measures each tool once per repetition, in turn, so that every figure of a repetition
    meets the same machine. tools: (name, measure) pairs; measure() returns the figure. Returns
    {name: [figure of each repetition, None where it failed]}."""
    figures = {name: [] for name, _ in tools}
    for rep in range(reps):
        for name, measure in ordered(list(tools), rep):
            try:
                value = measure()
            except BenchError as error:
                run.stop_all()
                run.fail("%s, %s" % (row, name), str(error))
                value = None
            run.log.write("%s, %s, repetition %d: %s" % (row, name, rep + 1, value))
            figures[name].append(value)
    return figures


def ratios(mine, theirs):
    """mine[i] / theirs[i] for each repetition where both were measured."""
    return [a / b for a, b in zip(mine, theirs) if a is not None and b]


def nettests(run):
    """The nettest binaries every nettest figure is measured with: (name, path) of the build
    under test and, with a baseline, of the build before ("before")."""
    return [("nettest", run.args.nettest)] + ([("before", run.args.baseline)] if run.args.baseline else [])
