"""Rows of the Windows build under Wine, each beside the smallest Winsock program that does the
same work in the same model (bench/peers/ws_*.c: a non-blocking socket, WSAEventSelect,
WaitForMultipleObjects, WSAEnumNetworkEvents), cross-built with mingw-w64: an upload to the C
sink, a download from the C source, the highest lossless rate of a datagram receiver, and the
time from the start to the first line. The ratio to that reference is what the build costs
beyond what Winsock under Wine allows. Every Windows program of a row runs in the same Wine prefix
with the same Wine server, which stays up for the rows, so that no figure includes its start."""
import os
import shutil
import signal
import statistics
import subprocess
import time

import rows_tcp
import rows_udp
import table
from common import BenchError, ratios, read_line, side_by_side
from table import Row, cell

# The goal of the upload and of the download against the Winsock reference.
GOAL_UPLOAD = 0.9
GOAL_DOWNLOAD = 0.9
# The start-up's goal: at most this many times the Winsock reference's time.
GOAL_START = 1.5
# Rates the Wine receivers step through (datagrams per second), full run and tiny run.
UDP_RATES = (5000, 7500, 10000, 15000, 20000, 30000, 40000, 60000)
TINY_UDP_RATES = (1000, 2000)
# Wine starts far more slowly than a Linux program, and its first start builds the prefix.
START_TIMEOUT = 120
# Seconds the Wine server of the rows stays after its last program has ended.
SERVER_LINGER = 30


class WineSession:
    """One Wine prefix and a persistent Wine server for the Wine rows: the prefix of nettest.exe's
    build folder (as scripts/wine-run chooses it), made and warmed up before the first figure."""

    def __init__(self, run):
        self.run = run
        self.saved = os.environ.get("WINEPREFIX")
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

    def __enter__(self):
        os.environ["WINEPREFIX"] = prefix_of(self.run.args.wine_nettest)
        warm = [self.run.args.wine_run, self.run.args.wine_nettest, "--version"]
        self.quiet_call(warm, START_TIMEOUT)  # makes the prefix on first use
        self.quiet_call([self.server, "-k"], 30, check=False)
        # The server stays while the rows start one program after another, and ends by itself a
        # while after the last one, also when the run is killed.
        self.quiet_call([self.server, "-p%d" % SERVER_LINGER], 30)
        self.quiet_call(warm, START_TIMEOUT)  # starts the prefix's services in the new server
        return self

    def __exit__(self, *exc):
        self.quiet_call([self.server, "-k"], 30, check=False)
        if self.saved is None:
            os.environ.pop("WINEPREFIX", None)
        else:
            os.environ["WINEPREFIX"] = self.saved

    def quiet_call(self, command, timeout, check=True):
        """Runs a command of the session's set-up with its output going nowhere: the Wine server
        and the services it starts live on in the background, and a pipe would stay open with
        them."""
        self.run.log.write("$ " + " ".join(command))
        try:
            code = subprocess.call(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise BenchError("%s did not end within %d s" % (" ".join(command), timeout))
        if check and code != 0:
            raise BenchError("%s ended with exit code %s" % (" ".join(command), code))


def prefix_of(exe):
    """The Wine prefix scripts/wine-run gives a program: wineprefix in the nearest folder above it
    that holds CMakeCache.txt, else beside it."""
    folder = os.path.dirname(os.path.abspath(exe))
    while folder != "/" and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        folder = os.path.dirname(folder)
    if folder == "/":
        folder = os.path.dirname(os.path.abspath(exe))
    return os.environ.get("WINEPREFIX") or os.path.join(folder, "wineprefix")


def exes(run):
    """(name, nettest.exe) of the build under test and, with a baseline, the one before."""
    return [("nettest", run.args.wine_nettest)] + ([("before", run.args.wine_baseline)] if run.args.wine_baseline else [])


def under_wine(run, program, *args):
    return [run.args.wine_run, program] + [str(a) for a in args]


def slow(size):
    return START_TIMEOUT + size / 0.5e6


def winsock_row(work, figures, form, goal="informational", met=None, linux=None):
    """A row of nettest.exe against the Winsock reference (and the baseline); with `linux`, the
    Linux build's figure beside the reference for comparison."""
    versus = ratios(figures["nettest"], figures["winsock"])
    reference = cell(figures["winsock"], form, "Winsock ")
    if linux:
        reference += "; Linux build " + cell(linux, form)
    return Row(work, cell(figures["nettest"], form), reference=reference, ratio=table.ratio(versus, "Winsock"),
               goal=goal, verdict=table.verdict(met(versus)) if met else "", **table.before_cells(figures, form))


def upload(run):
    size = run.args.wine_size_mb * rows_tcp.BLOCK
    infile = rows_tcp.input_file(run, size)
    tools = [(name, lambda exe=exe: rows_tcp.upload_once(run, "nettest.exe", lambda p: under_wine(
        run, exe, "[::1]:%d" % p, infile), infile, size, True, slow(size))) for name, exe in exes(run)]
    tools.append(("winsock", lambda: rows_tcp.upload_once(run, "ws_tcp_send", lambda p: under_wine(
        run, run.peer("ws_tcp_send.exe"), "::1", p, infile), infile, size, False, slow(size))))
    if run.args.nettest:
        tools.append(("linux", lambda: rows_tcp.upload_once(run, "nettest", rows_tcp.nettest_client(
            run.args.nettest, infile), infile, size, True)))
    figures = side_by_side(run, "wine upload", tools, run.args.reps)
    met = lambda versus: bool(versus) and statistics.median(versus) >= GOAL_UPLOAD
    return [winsock_row("Windows build under Wine, %s MiB file upload to [::1] (MB/s)" % format(
        run.args.wine_size_mb, ","), figures, table.mbps, ">= %.1fx Winsock" % GOAL_UPLOAD, met, figures.get("linux"))]


def download(run):
    size = run.args.wine_size_mb * rows_tcp.BLOCK
    infile = rows_tcp.input_file(run, size)
    tools = [(name, lambda exe=exe: rows_tcp.download_once(run, "nettest.exe", lambda p: under_wine(
        run, exe, "[::1]:%d" % p, "stdin", "out.bin"), infile, size, True, slow(size))) for name, exe in exes(run)]
    tools.append(("winsock", lambda: rows_tcp.download_once(run, "ws_tcp_recv", lambda p: under_wine(
        run, run.peer("ws_tcp_recv.exe"), "::1", p, "out.bin"), infile, size, False, slow(size), stores_itself=True)))
    figures = side_by_side(run, "wine download", tools, run.args.reps)
    met = lambda versus: bool(versus) and statistics.median(versus) >= GOAL_DOWNLOAD
    return [winsock_row("Windows build under Wine, %s MiB download stored to a file (MB/s)" % format(
        run.args.wine_size_mb, ","), figures, table.mbps, ">= %.1fx Winsock" % GOAL_DOWNLOAD, met)]


def udp_receive(run):
    """The highest rate of 64-byte datagrams each receiver takes without loss: nettest.exe /mrc
    against the Winsock receiver (recvfrom on every FD_READ until it would block)."""
    receivers = [(name, lambda run, rate, count, exe=exe: rows_udp.receive_mrc(
        run, under_wine(run, exe), rate, count, START_TIMEOUT)) for name, exe in exes(run)]
    receivers.append(("winsock", lambda run, rate, count: rows_udp.receive_sink(
        run, rate, count, under_wine(run, run.peer("ws_udp_recv.exe")), START_TIMEOUT)))
    rates = TINY_UDP_RATES if run.args.tiny else UDP_RATES
    best, above = rows_udp.highest_lossless(run, "wine udp", receivers, rates)
    return [winsock_row("Windows build under Wine, UDP receive /mrc: highest lossless rate, 64 B", best, table.rate),
            Row("Windows build under Wine, UDP receive: loss at the first rate above that", "; ".join(above["nettest"]),
                reference="Winsock " + "; ".join(above["winsock"]), before="; ".join(above.get("before", ["-"])))]


def first_line_ms(run, command, pattern):
    """Milliseconds from starting command to its first line matching pattern; then interrupts it."""
    started = time.monotonic()
    proc = run.start(command)
    read_line(proc, pattern, START_TIMEOUT)
    elapsed = (time.monotonic() - started) * 1000.0
    run.finish(proc, 30, sig=signal.SIGINT)
    return elapsed


def start_up(run):
    """The time from the start of the program to its first line: nettest.exe /mrc ("Multicast
    receiver is created") against the Winsock receiver ("ready")."""
    group, port = rows_udp.RECV_GROUP, rows_udp.RECV_PORT
    tools = [(name, lambda exe=exe: first_line_ms(run, under_wine(run, exe, "/mrc", "0.0.0.0", group, port),
                                                  r"Multicast receiver is created")) for name, exe in exes(run)]
    tools.append(("winsock", lambda: first_line_ms(run, under_wine(run, run.peer("ws_udp_recv.exe"), port, group, 1),
                                                   r"ready \d+")))
    figures = side_by_side(run, "wine start-up", tools, run.args.reps)
    met = lambda versus: bool(versus) and statistics.median(versus) <= GOAL_START
    return [winsock_row("Windows build under Wine, start-up: first line of /mrc (ms, less is better)", figures,
                        lambda v: "%.0f" % v, "<= %.1fx Winsock" % GOAL_START, met)]


ROWS = {"wine-upload": upload, "wine-download": download, "wine-udp": udp_receive, "wine-start": start_up}


def rows(names):
    """The row functions for the Wine rows named (in their order), run in one Wine session."""
    def measure(run):
        if not run.args.wine_nettest:
            return [Row("Windows build under Wine: not measured: no nettest.exe (scripts/test builds build/win64)")]
        found = []
        with WineSession(run):
            for name in names:
                run.log.write("==== " + name)
                try:
                    found += ROWS[name](run)
                except BenchError as error:
                    run.stop_all()
                    run.fail(name, str(error))
                    found.append(Row(name, "ERR"))
        return found
    return measure
