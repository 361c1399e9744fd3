"""Idle receivers: the CPU they use while nothing arrives, and their resident memory. nettest's
multicast receiver (/mrc) and UDP receiver (/udpr) (and the baseline's, when given) and a socat
receiver run at the same time and are measured over the same windows. CPU time comes from each thread's schedstat (nanoseconds),
memory from VmRSS and VmHWM."""
import glob
import os
import statistics
import time

import table
from common import BenchError, interrupt, nettests, ratios, udp_port_bound, wait_until
from table import Row, cell

GROUP, PORT = "239.7.7.9", 7420
# The goal: an idle receiver uses at most this share of one core.
CPU_GOAL_PERCENT = 0.2


def thread_cpu(pid):
    """{thread id: (name, CPU nanoseconds)} of a process."""
    threads = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/comm") as f:
                name = f.read().strip()
            with open(task + "/schedstat") as f:
                threads[os.path.basename(task)] = (name, int(f.read().split()[0]))
        except OSError:
            pass  # the thread has just ended
    return threads


def memory(pid):
    """(VmRSS, VmHWM) in MB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) * 1024 / 1e6
    return values["VmRSS"], values["VmHWM"]


def idle(run):
    receivers = [("socat", ["socat", "-u", "UDP-RECV:%d,ip-add-membership=%s:0.0.0.0" % (PORT, GROUP), "/dev/null"])]
    for name, binary in nettests(run):
        port = PORT + len(receivers)
        receivers += [(name + " /mrc", [binary, "/mrc", "0.0.0.0", GROUP, str(port)]),
                      (name + " /udpr", [binary, "/udpr", str(port + 1), "127.0.0.1"])]
    procs = {name: run.start(command) for name, command in receivers}
    try:
        if not wait_until(lambda: all(udp_port_bound(PORT + i) for i in range(len(receivers))), 10):
            raise BenchError("the idle receivers did not start")
        time.sleep(1.0)  # past the start-up and the first statistics line
        cpu = {name: [] for name in procs}
        rss = {name: [] for name in procs}
        for rep in range(run.args.reps):
            before = {name: thread_cpu(p.pid) for name, p in procs.items()}
            start = time.monotonic()
            time.sleep(run.args.idle_seconds)
            window = time.monotonic() - start
            for name, proc in procs.items():
                if proc.poll() is not None:
                    raise BenchError("%s ended while idle" % name)
                after = thread_cpu(proc.pid)
                used = 0
                for tid, (thread, ns) in sorted(after.items()):
                    spent = ns - before[name].get(tid, (thread, 0))[1]
                    used += spent
                    run.log.write("idle %s, thread %s %s: %.2f ms" % (name, tid, thread, spent / 1e6))
                cpu[name].append(100.0 * used / 1e9 / window)
                rss[name].append(memory(proc.pid)[0])
                run.log.write("idle %s, repetition %d: %.4f%% of a core, VmRSS %.2f MB, VmHWM %.2f MB"
                              % (name, rep + 1, cpu[name][-1], *memory(proc.pid)))
    finally:
        for proc in procs.values():
            interrupt(run, proc)
    both = lambda figures, form, unit, who="nettest": ", ".join(
        cell(figures[who + tool], form, tool.strip() + " ", unit) for tool in (" /mrc", " /udpr"))
    nettest_cpu = statistics.median(cpu["nettest /mrc"])
    memory_ratio = ratios(rss["nettest /mrc"], rss["socat"])
    work = "Idle receiver over %g s" % run.args.idle_seconds
    return [
        Row(work + ": CPU (% of one core)", both(cpu, table.cpu, "%"), "-", cell(cpu["socat"], table.cpu, unit="%"),
            "-", "-", "<= %.1f%%" % CPU_GOAL_PERCENT, table.verdict(nettest_cpu <= CPU_GOAL_PERCENT),
            **before_cells(cpu, both, table.cpu, "%")),
        Row(work + ": resident memory (VmRSS)", both(rss, table.megabytes, " MB"), "-",
            cell(rss["socat"], table.megabytes, unit=" MB"), "-", table.ratio(memory_ratio, "socat"), "<= socat",
            table.verdict(bool(memory_ratio) and statistics.median(memory_ratio) <= 1.0),
            **before_cells(rss, both, table.megabytes, " MB")),
    ]


def before_cells(figures, both, form, unit):
    """The baseline's /mrc and /udpr figures and the after / before ratio of each."""
    if "before /mrc" not in figures:
        return {}
    change = lambda tool: table.change({who: figures[who + tool] for who in ("nettest", "before")}) + tool
    return dict(before=both(figures, form, unit, "before"), change=", ".join(change(t) for t in (" /mrc", " /udpr")))
