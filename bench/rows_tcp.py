"""TCP rows: a file uploaded by the TCP client, a download stored to a file, and the Windows
build's upload under Wine. Every sender uploads to the same C sink and every receiver downloads
from the same C source (sendfile), over [::1], so the peers are never the bottleneck; iperf3 gives
the machine's limit for comparison."""
import json
import os
import statistics
import subprocess
import time

import table
from common import BenchError, nettests, parse, ratios, read_line, side_by_side
from table import Row, cell

BLOCK = 1 << 20
IPERF_PORT = 5201
# The goal for the TCP client against nc, in both directions.
GOAL_VS_NC = 1.2


def input_file(run, size):
    """The name (in the work folder) of a file of size bytes: one random MiB block repeated,
    made once per run."""
    name = "in-%d.bin" % size
    path = run.path(name)
    if not os.path.exists(path) or os.path.getsize(path) != size:
        block = os.urandom(BLOCK)
        with open(path, "wb") as f:
            for _ in range(size // BLOCK):
                f.write(block)
            f.write(block[:size % BLOCK])
    return name


def transfer_timeout(size):
    """Generous: a transfer slower than 5 MB/s has failed anyway."""
    return 60 + size / 5e6


def connected_line(port):
    return "CRukTavrel::Notify_Connected6([::1]:%d)" % port


def check_exit(who, code):
    if code != 0:
        raise BenchError("%s ended with exit code %s" % (who, code))


def check_connected(who, out, port):
    """nettest's TCP client prints its connect line and nothing else when its output is a file."""
    lines = (out or "").replace("\r\n", "\n").split("\n")
    if lines != [connected_line(port), ""]:
        raise BenchError("%s printed %r instead of its connect line" % (who, (out or "")[-300:]))


def upload_once(run, name, command, infile, size, is_nettest, timeout=None, whole_process=False):
    """One upload of infile to the C sink by command(port); returns MB/s from the sink's accept
    to the last byte, or with whole_process over the client's whole life (its start and its
    end included)."""
    sink = run.start([run.peer("tcp_sink"), "::1", "0", str(size)] +
                     ([run.path("copy.bin")] if run.args.tiny else []))
    port = int(read_line(sink, r"listening (\d+)", 10).group(1))
    with open(run.path(infile), "rb") as data:
        started = time.monotonic()
        client = run.start(command(port), stdin=None if is_nettest else data)
        code, out = run.finish(client, timeout or transfer_timeout(size))
        lived = time.monotonic() - started
    report = sink_report(run, sink, name, code)
    got, seconds = parse(r"bytes (\d+) seconds ([\d.]+)", report, "tcp_sink").groups()
    if int(got) != size:
        raise BenchError("the sink got %s of %d bytes from %s" % (got, size, name))
    check_exit(name, code)
    if is_nettest:
        check_connected(name, out, port)
    if run.args.tiny:
        same_file(run, infile, "copy.bin", name)
    return size / (lived if whole_process else float(seconds)) / 1e6


def sink_report(run, peer, who, code):
    """What the C peer reports once the client has ended; the peer ends with the connection."""
    try:
        return run.finish(peer, 30)[1]
    except BenchError:
        raise BenchError("%s ended (exit code %s) without finishing the transfer" % (who, code))


def same_file(run, expected, got, who):
    if subprocess.call(["cmp", "-s", run.path(expected), run.path(got)]) != 0:
        raise BenchError("the bytes that %s moved differ from the file" % who)


def download_once(run, name, command, infile, size, is_nettest, timeout=None, stores_itself=None,
                  whole_process=False):
    """One download from the C source by command(port), stored to out.bin (by the client itself,
    as nettest does, or from its standard output); returns MB/s from the source's accept to the
    client's close, or with whole_process over the client's whole life."""
    out_path = run.path("out.bin")
    if os.path.exists(out_path):
        os.unlink(out_path)
    source = run.start([run.peer("tcp_source"), "::1", "0", infile])
    port = int(read_line(source, r"listening (\d+)", 10).group(1))
    started = time.monotonic()
    if is_nettest if stores_itself is None else stores_itself:
        # Standard input is a pipe that stays open and idle, as a terminal nobody types on would
        # be: the client sends nothing and keeps its sending side open. (Empty standard input
        # would half-close the connection at once, and the source's time would end before the
        # client has stored everything.)
        idle, held_open = os.pipe()
        try:
            client = run.start(command(port), stdin=idle)
            code, out = run.finish(client, timeout or transfer_timeout(size))
        finally:
            os.close(idle)
            os.close(held_open)
    else:
        with open(out_path, "wb") as stored:
            client = run.start(command(port), stdout=stored)
            code, out = run.finish(client, timeout or transfer_timeout(size))
    lived = time.monotonic() - started
    report = sink_report(run, source, name, code)
    sent, seconds, back = parse(r"bytes (\d+) seconds ([\d.]+) received (\d+)", report, "tcp_source").groups()
    check_exit(name, code)
    if int(sent) != size or int(back) != 0:
        raise BenchError("the source sent %s of %d bytes to %s and got %s back" % (sent, size, name, back))
    if is_nettest:
        check_connected(name, out, port)
    same_file(run, infile, "out.bin", name)
    return size / (lived if whole_process else float(seconds)) / 1e6


def iperf3_once(run, size, reverse):
    """iperf3 over [::1] moving size bytes (the server sends with reverse); returns MB/s."""
    server = run.start(["iperf3", "-s", "-1", "-B", "::1", "-p", str(IPERF_PORT), "--forceflush"])
    read_line(server, r"Server listening on", 10)
    client = run.start(["iperf3", "-c", "::1", "-p", str(IPERF_PORT), "-n", str(size), "-J"] +
                       (["-R"] if reverse else []))
    code, out = run.finish(client, transfer_timeout(size), quiet=True)
    run.finish(server, 10, quiet=True)
    check_exit("iperf3", code)
    try:
        received = json.loads(out)["end"]["sum_received"]
        run.log.write("iperf3: received %d bytes in %.6f s" % (received["bytes"], received["seconds"]))
        return received["bytes"] / received["seconds"] / 1e6
    except (ValueError, KeyError, ZeroDivisionError):
        raise BenchError("iperf3 gave no result: %r" % out[-300:])


def nettest_client(binary, *files):
    return lambda port: [binary, "[::1]:%d" % port] + list(files)


def goal_row(work, figures):
    """A row with nettest, nc and socat, the iperf3 reference and the goal against nc."""
    versus = ratios(figures["nettest"], figures["nc"])
    met = bool(versus) and statistics.median(versus) >= GOAL_VS_NC
    return Row(work, cell(figures["nettest"], table.mbps), cell(figures["nc"], table.mbps),
               cell(figures["socat"], table.mbps), cell(figures["iperf3"], table.mbps, "iperf3 "),
               table.ratio(versus, "nc"), ">= %.1fx nc" % GOAL_VS_NC, table.verdict(met),
               **table.before_cells(figures, table.mbps))


def tcp_row(run, row, work, once, clients, reverse):
    """One TCP row: nettest (and the baseline) and the peers' clients(port) commands through
    once(), and iperf3."""
    size = run.args.size_mb * BLOCK
    infile = input_file(run, size)
    tools = [(name, lambda name=name, command=command: once(run, name, command, infile, size, is_nettest))
             for name, command, is_nettest in clients(infile)]
    tools.append(("iperf3", lambda: iperf3_once(run, size, reverse)))
    figures = side_by_side(run, row, tools, run.args.reps)
    return [goal_row(work % format(run.args.size_mb, ","), figures)]


def upload(run):
    return tcp_row(run, "upload", "TCP client, %s MiB file upload to [::1] (MB/s)", upload_once, lambda infile: [
        (name, nettest_client(binary, infile), True) for name, binary in nettests(run)] + [
        ("nc", lambda p: ["nc", "-N", "::1", str(p)], False),
        ("socat", lambda p: ["socat", "-u", "STDIN", "TCP6:[::1]:%d" % p], False),
    ], False)


def download(run):
    return tcp_row(run, "download", "TCP client, %s MiB download stored to a file (MB/s)", download_once,
                   lambda infile: [
                       (name, nettest_client(binary, "stdin", "out.bin"), True) for name, binary in nettests(run)] + [
                       ("nc", lambda p: ["nc", "::1", str(p)], False),
                       ("socat", lambda p: ["socat", "-u", "TCP6:[::1]:%d" % p, "STDOUT"], False),
                   ], True)

