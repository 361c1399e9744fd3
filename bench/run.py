#!/usr/bin/env python3
"""Runs nettest's benchmarks side by side with their peers in one run and prints the table.

    bench/run.py --nettest build/linux/nettest [--tiny] [--only ROWS] [options]

Rows: upload, download (the TCP client against nc, socat and iperf3), udp (a receiver's loss
against socat and a recvmmsg sink), relay (the relay's highest lossless rate against a C relay
and a socat relay), idle (CPU and memory of idle receivers against socat), wine (the Windows
build under Wine against minimal Winsock programs: wine-upload, wine-download, wine-udp,
wine-start), sender (the senders' rate with --interval 0 against a C sender loop). The run
re-executes itself inside a private network namespace
(scripts/in-netns), so fixed ports and multicast stay inside. The table goes to standard output,
every command and single figure to the log. The exit code is 1 when a measurement failed or
moved the wrong bytes; speed never fails a run.

--tiny moves a few MiB and a few thousand datagrams, once: seconds in all, to keep the
benchmarks working (the test command runs it), not to measure.

--baseline PATH names a second nettest binary (typically a build of the code before a change):
every nettest figure is then also measured with it, in the same repetitions, interleaved with the
others, and the table shows it as "before" beside nettest's, with the ratio after / before taken
pair by pair. --wine-baseline does the same for the Wine rows' nettest.exe."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the modules below live in the source tree; keep it clean

import rows_idle
import rows_sender
import rows_start
import rows_tcp
import rows_udp
import rows_wine
import table
from common import PEER_SOURCES, ROOT, BenchError, Log, Run

ROWS = {
    "upload": rows_tcp.upload,
    "download": rows_tcp.download,
    "udp": rows_udp.udp_receive,
    "relay": rows_udp.relay,
    "idle": rows_idle.idle,
    "sender": rows_sender.sender,
    "start": rows_start.start_rows,
    "close": rows_start.close_rows,
    "upload-process": rows_start.upload_process,
    "download-process": rows_start.download_process,
}
# The Wine rows; "wine" names them all. Adjacent Wine rows share one Wine session.
WINE_ROWS = tuple(rows_wine.ROWS)
ALIASES = {"wine": WINE_ROWS}
# The C peers (Linux) and the Winsock peers (cross-built, run under Wine), each built from
# bench/peers/NAME.c with its shared header.
LINUX_PEERS = ("tcp_sink", "tcp_source", "udp_source", "udp_sink", "udp_relay", "udp_blast")
WINDOWS_PEERS = ("ws_tcp_send", "ws_tcp_recv", "ws_udp_recv")
CROSS_COMPILER = "x86_64-w64-mingw32-gcc"
NETNS_FLAG = "NETTEST_BENCH_IN_NETNS"


def rate_list(text):
    return [int(float(v.rstrip("kK")) * (1000 if v[-1] in "kK" else 1)) for v in text.split(",") if v]


# What a run moves: the full run's defaults, and the tiny run's (the options still override them).
FULL = dict(reps=3, size_mb=1024, wine_size_mb=256, rates="20k,40k,60k,80k,120k",
            relay_rates="5k,10k,20k,30k,40k,50k,60k,70k,80k,100k,120k,160k", udp_seconds=2.0, idle_seconds=10.0)
TINY = dict(reps=1, size_mb=4, wine_size_mb=2, rates="2k,5k", relay_rates="2k,5k", udp_seconds=0.5,
            idle_seconds=1.0)


def options(argv):
    d = TINY if "--tiny" in argv else FULL
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--nettest", default="", help="the Linux build of nettest (every row but wine needs it)")
    p.add_argument("--wine-nettest", default="", help="nettest.exe for the Wine row (none: the row is skipped)")
    p.add_argument("--baseline", default="", help="a second nettest binary measured beside --nettest (\"before\")")
    p.add_argument("--wine-baseline", default="", help="a second nettest.exe measured beside --wine-nettest")
    p.add_argument("--wine-run", default=os.path.join(ROOT, "scripts", "wine-run"))
    p.add_argument("--tiny", action="store_true", help="a few MiB and datagrams, once: a check, not a measurement")
    p.add_argument("--only", default=",".join(list(ROWS) + ["wine"]),
                   help="rows to run, comma-separated: %s; wine: %s" % (", ".join(ROWS), ", ".join(WINE_ROWS)))
    p.add_argument("--reps", type=int, default=d["reps"], help="repetitions of every figure")
    p.add_argument("--size-mb", type=int, default=d["size_mb"], help="MiB moved per TCP transfer")
    p.add_argument("--wine-size-mb", type=int, default=d["wine_size_mb"], help="MiB moved per transfer under Wine")
    p.add_argument("--rates", type=rate_list, default=rate_list(d["rates"]),
                   help="datagrams per second for the UDP receive row")
    p.add_argument("--relay-rates", type=rate_list, default=rate_list(d["relay_rates"]),
                   help="input rates the relay row steps through")
    p.add_argument("--udp-seconds", type=float, default=d["udp_seconds"], help="seconds of sending per datagram trial")
    p.add_argument("--idle-seconds", type=float, default=d["idle_seconds"], help="length of one idle window")
    p.add_argument("--log", default=os.path.join(ROOT, "build", "bench.log"))
    p.add_argument("--peers-dir", default=os.path.join(ROOT, "build", "bench-peers"))
    p.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                   help="where the files are made (in memory by default, so that no disk takes part)")
    args = p.parse_args(argv)
    known = list(ROWS) + list(WINE_ROWS) + list(ALIASES)
    args.only = [name.strip() for name in args.only.split(",") if name.strip()]
    unknown = [name for name in args.only if name not in known]
    if unknown:
        p.error("unknown rows: %s (known: %s)" % (", ".join(unknown), ", ".join(known)))
    args.only = [row for name in args.only for row in ALIASES.get(name, (name,))]
    args.only = [name for i, name in enumerate(args.only) if name not in args.only[:i]]
    if not args.nettest and any(name in ROWS for name in args.only):
        p.error("--nettest is needed for the rows %s" % ", ".join(n for n in args.only if n in ROWS))
    for name in ("nettest", "baseline", "wine_nettest", "wine_baseline"):
        path = getattr(args, name)
        if path and not os.path.isfile(path):
            p.error("--%s: no such file: %s" % (name.replace("_", "-"), path))
        setattr(args, name, os.path.abspath(path) if path else "")
    if args.baseline and not args.nettest:
        p.error("--baseline needs --nettest")
    if args.wine_baseline and not args.wine_nettest:
        p.error("--wine-baseline needs --wine-nettest")
    return args


def in_private_netns():
    """Re-runs this script inside a private network namespace; returns in the child."""
    if os.environ.get(NETNS_FLAG) == "1":
        return
    env = dict(os.environ, **{NETNS_FLAG: "1"})
    sys.stdout.flush()
    sys.exit(subprocess.call([os.path.join(ROOT, "scripts", "in-netns"), sys.executable, os.path.abspath(__file__)]
                             + sys.argv[1:], env=env))


def build_peers(folder, log, windows):
    """Compiles the C peers that are missing or older than their sources; with windows, the
    Winsock peers too."""
    os.makedirs(folder, exist_ok=True)
    peers = [(name, name, "peer_common.h", ["cc"], []) for name in LINUX_PEERS]
    if windows:
        if shutil.which(CROSS_COMPILER) is None:
            raise BenchError("the Wine rows need %s (g++-mingw-w64-x86-64) for their Winsock peers" % CROSS_COMPILER)
        peers += [(name, name + ".exe", "ws_common.h", [CROSS_COMPILER], ["-lws2_32"]) for name in WINDOWS_PEERS]
    for name, output, header, compiler, libraries in peers:
        source = os.path.join(PEER_SOURCES, name + ".c")
        binary = os.path.join(folder, output)
        headers = [os.path.join(PEER_SOURCES, h) for h in (header, "peer_portable.h")]
        newest = max(os.path.getmtime(path) for path in [source] + headers)
        if os.path.exists(binary) and os.path.getmtime(binary) >= newest:
            continue
        command = compiler + ["-O2", "-Wall", "-Wextra", "-Werror", "-Wno-unused-parameter", "-o", binary, source] + \
            libraries
        log.write("$ " + " ".join(command))
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            raise BenchError("cannot build %s:\n%s" % (name, done.stdout.decode("utf-8", "replace")))


def needed_tools(args):
    tools = set()
    for row in args.only:
        tools |= {"upload": {"nc", "socat", "iperf3", "cmp"}, "download": {"nc", "socat", "iperf3", "cmp"},
                  "udp": {"socat"}, "relay": {"socat"}, "idle": {"socat"}, "sender": set(), "start": {"nc"},
                  "close": {"nc"}, "upload-process": {"nc", "cmp"}, "download-process": {"nc", "cmp"}}.get(row, {"cmp"})
    return sorted(t for t in tools if shutil.which(t) is None)


def row_groups(names):
    """(name, measure) for each row to run, in order; Wine rows that follow each other are one
    group, measured in one Wine session."""
    groups = []
    for name in names:
        if name in WINE_ROWS and groups and groups[-1][1]:
            groups[-1][1].append(name)
        else:
            groups.append((name, [name] if name in WINE_ROWS else None))
    return [(name, rows_wine.rows(wine) if wine else ROWS[name]) for name, wine in groups]


def main(argv):
    args = options(argv)
    # The receivers are ended as a user ends them, with SIGINT. A run started in the background
    # of a shell inherits SIGINT ignored, and so would every program it starts; a handler of its
    # own gives them the default again.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    in_private_netns()
    log = Log(args.log)
    missing = needed_tools(args)
    if missing:
        print("error: missing peer tools: %s (scripts/bench installs them)" % ", ".join(missing), file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="nettest-bench-", dir=args.work)
    run = Run(args, log, work, os.path.abspath(args.peers_dir))
    rows = []
    started = time.monotonic()
    try:
        try:
            # The Winsock peers only when there is a nettest.exe to measure beside them.
            build_peers(run.peers_dir, log, bool(args.wine_nettest) and any(name in WINE_ROWS for name in args.only))
        except BenchError as error:
            run.fail("peers", str(error))
            args.only = []
        for name, measure in row_groups(args.only):
            log.write("==== " + name)
            try:
                rows += measure(run)
            except BenchError as error:
                run.stop_all()
                run.fail(name, str(error))
                rows.append(table.Row(name, "ERR"))
    finally:
        run.stop_all()
        shutil.rmtree(work, True)
    mode = "tiny run (a check, not a measurement)" if args.tiny else "%d repetitions" % args.reps
    print("nettest benchmarks: %d cores, loopback in a private network namespace, %s; figures are "
          "min-median-max, ratios pair by pair; %.0f s" % (os.cpu_count(), mode, time.monotonic() - started))
    for what, path in (("before", args.baseline), ("before (Wine)", args.wine_baseline)):
        if path:
            print("%s: %s" % (what, path))
    if args.tiny:
        rows = [row.without_verdict() for row in rows]  # a check judges no goal
    print(table.render(rows, bool(args.baseline or args.wine_baseline)))
    for note in run.notes:
        print("note: " + note)
    for error in run.errors:
        print("FAILED: " + error)
    print("details: " + os.path.abspath(args.log))
    log.close()
    return 1 if run.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
