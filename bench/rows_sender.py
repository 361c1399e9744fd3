"""Sender rows: how fast the senders send with --interval 0 (as fast as the socket takes the
datagrams), against a C sender loop (udp_blast: one sendto per datagram, waiting in poll when the
socket has no room). Each sends the same numbered 64-byte datagrams to a multicast group that
nobody in the benchmark's private network namespace has joined, so that no receiver takes part,
and reports its rate from its first datagram to its last: nettest in its summary ("sending took
S s, R datagrams/s"), the C loop as "sent N seconds S rate R"."""
import re
import statistics

import table
from common import BenchError, nettests, parse, ratios, side_by_side
from table import Row, cell

GROUP, PORT = "239.7.7.11", 7480
SIZE = 64
# The goal: nettest's senders reach this share of the C loop's rate.
GOAL_VS_LOOP = 0.8


def count_of(run):
    return 20000 if run.args.tiny else 1000000


def blast(run):
    """The C loop's datagrams per second."""
    count = count_of(run)
    code, out = run.finish(run.start([run.peer("udp_blast"), GROUP, str(PORT), str(count), str(SIZE)]), 120)
    sent, rate = parse(r"sent (\d+) seconds [\d.]+ rate (\d+)", out, "udp_blast").groups()
    if code != 0 or int(sent) != count:
        raise BenchError("udp_blast sent %s of %d datagrams (exit code %s)" % (sent, count, code))
    return float(rate)


def nettest_sender(binary, tool):
    """nettest's /ms or /udps (of the binary given); its datagrams per second from its summary."""
    def measure(run):
        count = count_of(run)
        where = ["0.0.0.0", GROUP, str(PORT)] if tool == "/ms" else [str(PORT), GROUP]
        command = [binary, tool] + where + ["--interval", "0", "--count", str(count), "--size", str(SIZE)]
        # The summary is on standard error: the shell hands it to standard output, which is read.
        code, out = run.finish(run.start(["sh", "-c", 'exec "$0" "$@" 2>&1'] + command), 120, quiet=True)
        sent = parse(r"^([\d,]+) datagrams sent", out, "nettest " + tool).group(1)
        rate = parse(r"^sending took [\d.,]+ s, ([\d,]+) datagrams/s", out, "nettest " + tool).group(1)
        run.log.write("nettest %s: %s" % (tool, re.sub(r"(?m)^sent [\d,]+ datagrams.*\n", "", out)))
        failed = re.search(r"([\d,]+) sends failed", out)
        if code != 0 or int(sent.replace(",", "")) != count or (failed and failed.group(1) != "0"):
            raise BenchError("nettest %s sent %s of %d datagrams (exit code %s)" % (tool, sent, count, code))
        return float(rate.replace(",", ""))
    return measure


def sender(run):
    """Each sender's rate beside the C loop's, repetition by repetition."""
    tools = [("loop", lambda: blast(run))]
    for name, binary in nettests(run):
        for tool in ("/ms", "/udps"):
            tools.append(("%s %s" % (name, tool), lambda m=nettest_sender(binary, tool): m(run)))
    figures = side_by_side(run, "sender", tools, run.args.reps)
    rows = []
    for tool in ("/ms", "/udps"):
        mine = {name: figures["%s %s" % (name, tool)] for name, _ in nettests(run)}
        versus = ratios(mine["nettest"], figures["loop"])
        met = bool(versus) and statistics.median(versus) >= GOAL_VS_LOOP
        rows.append(Row("Sender %s --interval 0, %d B datagrams, %s (datagrams/s)" %
                        (tool, SIZE, format(count_of(run), ",")),
                        cell(mine["nettest"], table.rate), reference=cell(figures["loop"], table.rate, "C loop "),
                        ratio=table.ratio(versus, "C loop"), goal=">= %.1fx C loop" % GOAL_VS_LOOP,
                        verdict=table.verdict(met), **table.before_cells(mine, table.rate)))
    return rows
