"""Rows of the fixed costs of a run, against nc: the time from the start to the first line, a
refused connect, a small upload whose end is the peer's close, and a large transfer each way
timed over the whole process (so that the start and the end count as a user feels them)."""
import socket
import statistics
import time

import rows_tcp
import table
from common import BenchError, nettests, ratios, read_line, side_by_side
from table import Row, cell

# Start-up to the first line of a run, milliseconds.
GOAL_FIRST_LINE_MS = 15.0
# A small upload, whole process, against nc's.
GOAL_SMALL_UPLOAD_VS_NC = 3.0
SMALL_UPLOAD_BYTES = 1000000
# Samples of each short figure per repetition; their median is the repetition's figure.
SAMPLES = 5


def free_port(kind):
    """A port nothing listens on now, on [::1]."""
    with socket.socket(socket.AF_INET6, kind) as s:
        s.bind(("::1", 0))
        return s.getsockname()[1]


def milliseconds(value):
    return "%.1f" % value


def first_line_once(run, binary):
    """Milliseconds from the start of `/udpr PORT` to its first line on standard output."""
    port = free_port(socket.SOCK_DGRAM)
    started = time.monotonic()
    proc = run.start([binary, "/udpr", str(port)])
    read_line(proc, r"UDP receiver is created on ", 10)
    seen = time.monotonic() - started
    run.finish(proc, 10, sig=2)
    return seen * 1000.0


def refused_once(run, command):
    """Milliseconds of a whole process that connects to a closed port on [::1]."""
    port = free_port(socket.SOCK_STREAM)
    started = time.monotonic()
    proc = run.start(command(port))
    code, _ = run.finish(proc, 10)
    lived = time.monotonic() - started
    if code == 0:
        raise BenchError("%s reported success for a refused connect" % proc.command[0])
    return lived * 1000.0


def median_of(samples):
    return statistics.median(samples() for _ in range(SAMPLES))


def start_rows(run):
    binaries = nettests(run)
    figures = side_by_side(run, "start", [
        (name, lambda binary=binary: median_of(lambda: first_line_once(run, binary))) for name, binary in binaries],
        run.args.reps)
    met = bool(figures["nettest"]) and all(v is not None for v in figures["nettest"]) and \
        statistics.median(figures["nettest"]) <= GOAL_FIRST_LINE_MS
    rows = [Row("start-up to the first line of /udpr (ms)", cell(figures["nettest"], milliseconds),
                goal="<= %.0f ms" % GOAL_FIRST_LINE_MS, verdict=table.verdict(met),
                **table.before_cells(figures, milliseconds))]

    tools = [(name, lambda binary=binary: median_of(lambda: refused_once(run, lambda p: [binary, "[::1]:%d" % p])))
             for name, binary in binaries]
    tools.append(("nc", lambda: median_of(lambda: refused_once(run, lambda p: ["nc", "::1", str(p)]))))
    figures = side_by_side(run, "refused", tools, run.args.reps)
    nettest_ms = [v for v in figures["nettest"] if v is not None]
    met = bool(nettest_ms) and statistics.median(nettest_ms) <= GOAL_FIRST_LINE_MS
    rows.append(Row("refused connect to [::1], whole process (ms)", cell(figures["nettest"], milliseconds),
                    cell(figures["nc"], milliseconds), ratio=table.ratio(ratios(figures["nettest"], figures["nc"]), "nc"),
                    goal="<= %.0f ms" % GOAL_FIRST_LINE_MS, verdict=table.verdict(met),
                    **table.before_cells(figures, milliseconds)))
    return rows


def small_upload_ms(run, name, command, infile, is_nettest):
    """A 1 MB upload to the C sink, which closes once it has everything: milliseconds of the
    client's whole process, its end being the peer's close."""
    return SMALL_UPLOAD_BYTES / 1000.0 / rows_tcp.upload_once(
        run, name, command, infile, SMALL_UPLOAD_BYTES, is_nettest, whole_process=True)


def close_rows(run):
    infile = "small-%d.bin" % SMALL_UPLOAD_BYTES
    with open(run.path(infile), "wb") as f:
        f.write(b"\x5a" * SMALL_UPLOAD_BYTES)
    tools = [(name, lambda name=name, binary=binary: median_of(lambda: small_upload_ms(
        run, name, rows_tcp.nettest_client(binary, infile), infile, True))) for name, binary in nettests(run)]
    tools.append(("nc", lambda: median_of(lambda: small_upload_ms(
        run, "nc", lambda p: ["nc", "-N", "::1", str(p)], infile, False))))
    figures = side_by_side(run, "close", tools, run.args.reps)
    versus = ratios(figures["nettest"], figures["nc"])
    met = bool(versus) and statistics.median(versus) <= GOAL_SMALL_UPLOAD_VS_NC
    return [Row("1 MB upload ended by the peer's close, whole process (ms)", cell(figures["nettest"], milliseconds),
                cell(figures["nc"], milliseconds), ratio=table.ratio(versus, "nc"),
                goal="<= %.0fx nc" % GOAL_SMALL_UPLOAD_VS_NC, verdict=table.verdict(met),
                **table.before_cells(figures, milliseconds))]


def process_row(run, row, work, once, clients):
    """A transfer each way timed over the client's whole process, against nc."""
    size = run.args.size_mb * rows_tcp.BLOCK
    infile = rows_tcp.input_file(run, size)
    tools = [(name, lambda name=name, command=command, is_nettest=is_nettest: once(
        run, name, command, infile, size, is_nettest, whole_process=True)) for name, command, is_nettest in clients(infile)]
    figures = side_by_side(run, row, tools, run.args.reps)
    versus = ratios(figures["nettest"], figures["nc"])
    met = bool(versus) and statistics.median(versus) >= rows_tcp.GOAL_VS_NC
    return [Row(work % format(run.args.size_mb, ","), cell(figures["nettest"], table.mbps), cell(figures["nc"], table.mbps),
                ratio=table.ratio(versus, "nc"), goal=">= %.1fx nc" % rows_tcp.GOAL_VS_NC, verdict=table.verdict(met),
                **table.before_cells(figures, table.mbps))]


def upload_process(run):
    return process_row(run, "upload-process", "TCP client, %s MiB upload to [::1], whole process (MB/s)",
                       rows_tcp.upload_once, lambda infile: [
                           (name, rows_tcp.nettest_client(binary, infile), True) for name, binary in nettests(run)] + [
                           ("nc", lambda p: ["nc", "-N", "::1", str(p)], False)])


def download_process(run):
    return process_row(run, "download-process", "TCP client, %s MiB download to a file, whole process (MB/s)",
                       rows_tcp.download_once, lambda infile: [
                           (name, rows_tcp.nettest_client(binary, "stdin", "out.bin"), True)
                           for name, binary in nettests(run)] + [
                           ("nc", lambda p: ["nc", "::1", str(p)], False)])
