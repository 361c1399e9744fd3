"""Datagram rows: loss of a receiver at fixed rates of 64-byte datagrams, and the highest input
rate a relay copies without loss. The C source paces numbered datagrams ("Data #k") to a
multicast group; C sinks (recvmmsg, 8 MiB buffer) count by number. Everything runs inside the
benchmark's private network namespace."""
import os
import re
import statistics
import time

import table
from common import (LOSSLESS_PERCENT, BenchError, interrupt, nettests, ordered, parse, ratios, read_line,
                    udp_port_bound, wait_until)
from table import Row, cell

SIZE = 64
RECV_GROUP, RECV_PORT = "239.7.7.7", 7400
RELAY_GROUP, RELAY_PORT = "239.7.7.8", 7410
# A source that falls this far behind its rate makes the step unusable.
SOURCE_SLACK = 0.97
GOAL_VS_SOCAT = 2
# The relay's goal against the C relay (recvmmsg, sendmmsg of both copies).
GOAL_VS_C_RELAY = 0.8

MRC_STATS = re.compile(r"^([0-9,]+) datagrams, ([0-9,]+) bytes received$")
RELAY_STATS = re.compile(r"^recv ([0-9,]+) datagrams, ([0-9,]+) bytes; sent ([0-9,]+) datagrams$")


def number(text):
    return int(text.replace(",", ""))


def read_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").replace("\r\n", "\n").split("\n")


def last_match(path, pattern):
    for line in reversed(read_lines(path)):
        match = pattern.match(line)
        if match:
            return match
    return None


def settled(path, pattern, expected, limit=10.0):
    """Waits until a receiver's statistics line shows expected datagrams, or has not changed for
    1.2 s (the lines come twice a second, and only when the count moved); returns the last one."""
    last, since = None, time.monotonic()
    end = time.monotonic() + limit
    while time.monotonic() < end:
        match = last_match(path, pattern)
        value = match.group(0) if match else None
        if match and number(match.group(1)) >= expected:
            return match
        if value != last:
            last, since = value, time.monotonic()
        elif time.monotonic() - since > 1.2:
            return match
        time.sleep(0.05)
    return last_match(path, pattern)


def send(run, group, port, rate, count):
    """Runs the C source; returns whether it kept to the rate."""
    source = run.start([run.peer("udp_source"), group, str(port), str(rate), str(count), str(SIZE)])
    code, out = run.finish(source, 30 + count / rate * 2)
    sent, achieved = parse(r"sent (\d+) seconds [\d.]+ rate (\d+)", out, "udp_source").groups()
    if code != 0 or int(sent) != count:
        raise BenchError("the source sent %s of %d datagrams" % (sent, count))
    return int(achieved) >= SOURCE_SLACK * rate


def start_sink(run, port, group, count, program=None, timeout=10):
    """Starts a sink counting `count` datagrams on the port: the C sink, or the program given (a
    command list that takes the same arguments)."""
    sink = run.start((program or [run.peer("udp_sink")]) + [str(port), group, str(count), "500"])
    granted = int(read_line(sink, r"ready (\d+)", timeout).group(1))
    try:
        with open("/proc/sys/net/core/rmem_max") as f:
            limit = "net.core.rmem_max is %s" % f.read().strip()
    except OSError:
        limit = "net.core.rmem_max unknown"
    run.note("the C sinks asked for an 8 MiB receive buffer; getsockopt reports %d bytes, the kernel's "
             "bookkeeping included (%s)" % (granted, limit))
    return sink


def sink_result(run, sink, count):
    """Waits for a sink to end; returns the datagrams it lost."""
    _, out = run.finish(sink, 30)
    received, distinct, lost, other = map(int, parse(
        r"received (\d+) distinct (\d+) lost (\d+) other (\d+)", out, "udp_sink").groups())
    if other != 0 or received != distinct:
        raise BenchError("a sink got %d strays and %d repeats" % (other, received - distinct))
    return lost


def nettest_receiving(run, command, args, first_line, pattern, send_and_count, count, timeout=10):
    """Runs nettest (command: the binary, or a list that runs it) with args, output to a file,
    until it has printed first_line, then send_and_count(); waits for its statistics line matching
    pattern to settle and interrupts it. Returns (that line's match, what send_and_count
    returned)."""
    name = "nettest " + args[0]
    path = run.path("nettest.txt")
    with open(path, "wb") as out:
        proc = run.start((command if isinstance(command, list) else [command]) + args, stdout=out)
        if not wait_until(lambda: first_line in read_lines(path), timeout):
            raise BenchError("%s did not start: %r" % (name, read_lines(path)[:4]))
        result = send_and_count()
        match = settled(path, pattern, count)
        interrupt(run, proc)
    if match is None:
        raise BenchError("%s printed no statistics line" % name)
    run.log.write("%s: %s" % (name, match.group(0)))
    return match, result


def receive_nettest(binary):
    """nettest /mrc (of the binary given); its loss from its last statistics line."""
    return lambda run, rate, count: receive_mrc(run, binary, rate, count)


def receive_mrc(run, command, rate, count, timeout=10):
    """nettest /mrc run by command (the binary, or a list that runs it); the datagrams it lost
    and whether the source kept to the rate."""
    match, steady = nettest_receiving(run, command, ["/mrc", "0.0.0.0", RECV_GROUP, str(RECV_PORT)],
                                      "0 datagrams, 0 bytes received", MRC_STATS,
                                      lambda: send(run, RECV_GROUP, RECV_PORT, rate, count), count, timeout)
    got, size = number(match.group(1)), number(match.group(2))
    if got > count or size != got * SIZE:
        raise BenchError("nettest /mrc counted %d datagrams, %d bytes of %d sent" % (got, size, count))
    return count - got, steady


def receive_socat(run, rate, count):
    """socat receiving into a file; its loss from the file's size."""
    path = run.path("socat.bin")
    proc = run.start(["socat", "-u", "UDP-RECV:%d,ip-add-membership=%s:0.0.0.0" % (RECV_PORT, RECV_GROUP),
                      "OPEN:%s,creat,trunc" % path])
    if not wait_until(lambda: udp_port_bound(RECV_PORT), 10):
        raise BenchError("socat did not start")
    time.sleep(0.1)
    steady = send(run, RECV_GROUP, RECV_PORT, rate, count)
    size = lambda: os.path.getsize(path) if os.path.exists(path) else 0
    last = [size(), time.monotonic()]

    def still():
        now = size()
        if now != last[0]:
            last[:] = [now, time.monotonic()]
        return now >= count * SIZE or time.monotonic() - last[1] > 1.0
    wait_until(still, 10)
    interrupt(run, proc)
    got = size()
    if got % SIZE or got > count * SIZE:
        raise BenchError("socat stored %d bytes for %d datagrams" % (got, count))
    return count - got // SIZE, steady


def receive_sink(run, rate, count, program=None, timeout=10):
    """The C sink, or the program given, as the receiver."""
    sink = start_sink(run, RECV_PORT, RECV_GROUP, count, program, timeout)
    steady = send(run, RECV_GROUP, RECV_PORT, rate, count)
    return sink_result(run, sink, count), steady


def udp_receive(run):
    """Loss of each receiver at each rate, side by side, repetition by repetition."""
    receivers = [(name, receive_nettest(binary)) for name, binary in nettests(run)] + [
        ("socat", receive_socat), ("sink", receive_sink)]
    rows, lossless = [], {name: {} for name, _ in receivers}
    goal_met = True
    for rate in run.args.rates:
        count = int(rate * run.args.udp_seconds)
        losses = {name: [] for name, _ in receivers}
        for rep in range(run.args.reps):
            for name, receive in ordered(receivers, rep):
                result = trial(run, "udp receive, %s at %d/s" % (name, rate), lambda: receive(run, rate, count), count)
                losses[name].append(result and result[0])
        for name, values in losses.items():
            good = [v for v in values if v is not None]
            lossless[name][rate] = bool(good) and statistics.median(good) <= LOSSLESS_PERCENT
        reference = lossless["sink"][rate]
        met = table.verdict(lossless["nettest"][rate]) if reference else ""
        goal_met = goal_met and met != "NOT MET"
        rows.append(Row("UDP receive /mrc, 64 B at %s/s: loss" % table.rate(rate),
                        cell(losses["nettest"], table.percent, unit="%"), "-",
                        cell(losses["socat"], table.percent, unit="%"),
                        cell(losses["sink"], table.percent, "C sink ", "%"),
                        "-", "lossless (<= %.2f%%) where the C sink is" % LOSSLESS_PERCENT if reference else "-", met,
                        **({"before": cell(losses["before"], table.percent, unit="%")} if "before" in losses else {})))
    highest = {name: max([r for r, ok in by_rate.items() if ok], default=0) for name, by_rate in lossless.items()}
    rows.append(Row("UDP receive /mrc: highest lossless rate tried (median loss)", table.rate(highest["nettest"]),
                    "-", table.rate(highest["socat"]), "C sink " + table.rate(highest["sink"]), "-",
                    "lossless at every rate the C sink is", table.verdict(goal_met),
                    **table.before_cells({name: [value] for name, value in highest.items()}, table.rate)))
    return rows


def relay_nettest(binary):
    """nettest /mp (of the binary given): both copies (Port+1, Port+2) counted by sinks; the loss
    is the larger one."""
    return lambda run, rate, count: relay_mp(run, binary, rate, count)


def relay_mp(run, binary, rate, count):
    sinks = [start_sink(run, RELAY_PORT + i, RELAY_GROUP, count) for i in (1, 2)]

    def send_and_count():
        steady = send(run, RELAY_GROUP, RELAY_PORT, rate, count)
        return steady, [sink_result(run, sink, count) for sink in sinks]
    match, (steady, lost) = nettest_receiving(run, binary, ["/mp", "0.0.0.0", RELAY_GROUP, str(RELAY_PORT)],
                                              "recv 0 datagrams, 0 bytes; sent 0 datagrams", RELAY_STATS,
                                              send_and_count, count)
    got, size, copies = (number(match.group(i)) for i in (1, 2, 3))
    # A copy whose send failed is not counted, so copies may fall short of twice the datagrams;
    # no sink can have more than the relay received.
    if got > count or size != got * SIZE or copies > 2 * got or count - min(lost) > got:
        raise BenchError("nettest /mp counted %d datagrams, %d bytes, %d copies of %d sent; the sinks lost %s"
                         % (got, size, copies, count, lost))
    return max(lost), steady


def relay_socat(run, rate, count):
    """A socat relay from the group's port to Port+1 (one copy)."""
    sink = start_sink(run, RELAY_PORT + 1, RELAY_GROUP, count)
    proc = run.start(["socat", "-u", "UDP-RECV:%d,ip-add-membership=%s:0.0.0.0" % (RELAY_PORT, RELAY_GROUP),
                      "UDP-SENDTO:%s:%d,ip-multicast-ttl=0" % (RELAY_GROUP, RELAY_PORT + 1)])
    if not wait_until(lambda: udp_port_bound(RELAY_PORT), 10):
        raise BenchError("the socat relay did not start")
    time.sleep(0.1)
    steady = send(run, RELAY_GROUP, RELAY_PORT, rate, count)
    lost = sink_result(run, sink, count)
    interrupt(run, proc)
    return lost, steady


def relay_c(run, rate, count):
    """The C relay (recvmmsg, sendmmsg): both copies counted by sinks; the loss is the larger
    one."""
    sinks = [start_sink(run, RELAY_PORT + i, RELAY_GROUP, count) for i in (1, 2)]
    proc = run.start([run.peer("udp_relay"), str(RELAY_PORT), RELAY_GROUP])
    read_line(proc, r"ready (\d+)", 10)
    steady = send(run, RELAY_GROUP, RELAY_PORT, rate, count)
    lost = [sink_result(run, sink, count) for sink in sinks]
    _, out = interrupt(run, proc)
    got, size, copies = map(int, parse(r"received (\d+) bytes (\d+) sent (\d+)", out, "udp_relay").groups())
    if got > count or size != got * SIZE or copies > 2 * got:
        raise BenchError("the C relay counted %d datagrams, %d bytes, %d copies of %d sent" % (got, size, copies, count))
    return max(lost), steady


def highest_lossless(run, row, measurers, rates):
    """The highest input rate each measurer passes without loss, stepping through rates until
    the first loss; the repetitions alternate which goes first. Returns ({name: highest rate of
    each repetition}, {name: what happened at the first rate above it, per repetition})."""
    best = {name: [] for name, _ in measurers}
    above = {name: [] for name, _ in measurers}
    for rep in range(run.args.reps):
        for name, measure in ordered(measurers, rep):
            highest, first_loss = 0, None
            for rate in rates:
                count = int(rate * run.args.udp_seconds)
                result = trial(run, "%s, %s at %d/s" % (row, name, rate), lambda: measure(run, rate, count), count)
                if result is None:
                    highest, first_loss = None, "ERR"
                    break
                percent, steady = result
                if percent > LOSSLESS_PERCENT:
                    first_loss = "%s%% lost at %s" % (table.percent(percent), table.rate(rate))
                    break
                if not steady:
                    break  # the source could go no faster: what holds so far is all that is known
                highest = rate
            best[name].append(highest)
            above[name].append(first_loss or "none lost")
    return best, above


def relay(run):
    """The highest input rate each relay copies without loss: nettest's two copies against the C
    relay's two (the reference) and socat's one."""
    relays = [(name, relay_nettest(binary)) for name, binary in nettests(run)] + [
        ("C relay", relay_c), ("socat", relay_socat)]
    best, above = highest_lossless(run, "relay", relays, run.args.relay_rates)
    versus_c = ratios(best["nettest"], best["C relay"])
    versus_socat = ratios(best["nettest"], best["socat"])
    met = bool(versus_c) and statistics.median(versus_c) >= GOAL_VS_C_RELAY and \
        bool(versus_socat) and statistics.median(versus_socat) >= GOAL_VS_SOCAT
    return [Row("Relay /mp (2 copies) vs C relay (2 copies) and socat relay (1 copy): highest lossless input "
                "rate, 64 B", cell(best["nettest"], table.rate), "-", cell(best["socat"], table.rate),
                cell(best["C relay"], table.rate, "C relay "),
                table.ratio(versus_c, "C relay") + ", " + table.ratio(versus_socat, "socat"),
                ">= %gx C relay, >= %gx socat" % (GOAL_VS_C_RELAY, GOAL_VS_SOCAT), table.verdict(met),
                **table.before_cells(best, table.rate)),
            Row("Relay: loss at the first rate above that", "; ".join(above["nettest"]), "-",
                "; ".join(above["socat"]), "C relay " + "; ".join(above["C relay"]),
                before="; ".join(above.get("before", ["-"])))]


def trial(run, what, measure, count):
    """One measurement: (loss in percent, whether the source kept to its rate), or None when it
    failed."""
    try:
        lost, steady = measure()
        # A tiny run's half-second trials show every stall as a missed rate; it judges no rate.
        steady = steady or run.args.tiny
    except BenchError as error:
        run.stop_all()
        run.fail(what, str(error))
        return None
    percent = 100.0 * lost / count
    run.log.write("%s: lost %d of %d = %.4f%%%s" % (what, lost, count, percent, "" if steady else " (source behind)"))
    if not steady:
        run.note("%s: the source fell behind its rate (a busy machine)" % what)
    return percent, steady
