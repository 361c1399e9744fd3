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
        proc = subprocess.Popen(e2e.command("[::1]:%d" % port, *args), cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            conn, _ = listener.accept()
            conn.settimeout(RUN_TIMEOUT)
            before_reset(conn)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            out, _ = proc.communicate(timeout=RUN_TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    finally:
        listener.close()
    text = e2e.unix_newlines(out).decode("utf-8", "replace").replace(":%d)" % port, ":PORT)")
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
