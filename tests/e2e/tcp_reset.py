"""Shared part of the TCP reset tests: one run of the terminal client against a peer that resets
the connection, repeated, since which path of the client sees a reset first differs from run to
run. Each run must end with the connect line, then the error line, and exit code 1."""
import os
import socket
import struct
import subprocess
import sys

import nettest_e2e as e2e

RUN_TIMEOUT = 90
ERROR_PREFIX = "CRukTavrel::Notify_Error() WSAECONNRESET - "
# The Linux text of the reset; Wine writes its own text after the same prefix.
LINUX_ERROR = ERROR_PREFIX + "Connection reset by peer"


def run_once(folder, args, before_reset):
    """Runs the client with args in folder against a peer on [::1] that calls before_reset(conn)
    and then resets the connection (SO_LINGER {1, 0}, close). Returns (exit code, stdout lines with
    the port replaced by PORT)."""
    listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    try:
        listener.bind(("::1", 0))
        listener.listen(1)
        listener.settimeout(RUN_TIMEOUT)
        port = listener.getsockname()[1]
        # Standard input is a pipe nobody writes to, as a terminal nobody types on: the client
        # keeps its sending side open. (After its own half-close a reset cannot be told from a
        # close under Wine, which hides the reset from everything but a send.)
        proc = subprocess.Popen(e2e.command("[::1]:%d" % port, *args), cwd=folder, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            conn, _ = listener.accept()
            conn.settimeout(RUN_TIMEOUT)
            before_reset(conn)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            # Its output is a few lines, which the pipes hold: waiting first leaves standard
            # input open until the client has ended.
            proc.wait(timeout=RUN_TIMEOUT)
            out = proc.stdout.read()
        finally:
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                stream.close()
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        listener.close()
    text = out.decode("utf-8", "replace").replace(":%d)" % port, ":PORT)")
    return proc.returncode, e2e.lines(text.encode())


def check_reported(case, code, lines):
    """The connect line, then the reset's error line (exact on Linux, Wine's own text after the
    same prefix under Wine), and exit code 1."""
    case.assertEqual(lines[:1], ["CRukTavrel::Notify_Connected6([::1]:PORT)"], lines)
    case.assertEqual(len(lines), 2, lines)
    if e2e.under_wine():
        case.assertTrue(lines[1].startswith(ERROR_PREFIX) and len(lines[1]) > len(ERROR_PREFIX), lines)
    else:
        case.assertEqual(lines[1], LINUX_ERROR)
    case.assertEqual(code, 1, lines)


RUNS = 20


def check_every_run(case, folder, args, before_reset, runs=RUNS):
    """Runs the client runs times (see run_once) and checks that every run reported the reset."""
    outcomes = []
    for run in range(runs):
        code, lines = run_once(folder, args, before_reset)
        outcomes.append((code, tuple(lines)))
    tally(outcomes)
    for run, (code, lines) in enumerate(outcomes):
        with case.subTest(run=run):
            check_reported(case, code, list(lines))


def tally(outcomes):
    """Shows how the runs ended, for whoever reads the test's log."""
    counts = {}
    for outcome in outcomes:
        counts[outcome] = counts.get(outcome, 0) + 1
    for outcome, count in sorted(counts.items(), key=lambda item: -item[1]):
        sys.stderr.write("%3d x %r\n" % (count, outcome))


def sparse_file(folder, name, size):
    """A file of size zero bytes that takes no room on disk."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.truncate(size)
    return path
