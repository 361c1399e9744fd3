#!/usr/bin/env python3
"""Throughput of a file sent over TCP on loopback ([::1]) to a local sink: nettest's terminal
client (`nettest [::1]:PORT FILE`) side by side with netcat (`nc -N ::1 PORT < FILE`) in the same
run, alternating, so that the ratio is meaningful on a shared machine.

usage: tcp_file_throughput.py --nettest PATH [--size-mb 1024] [--rounds 3]

The sink counts the bytes, and closes once the whole file has arrived; that close ends nettest
(netcat ends by itself after its input). Time runs from the accepted connection to the last byte.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

CHUNK = 1 << 20


def make_file(path, size):
    block = os.urandom(CHUNK)
    with open(path, "wb") as f:
        for _ in range(size // CHUNK):
            f.write(block)


def sink_run(command_for_port, size):
    """Starts the sender and receives size bytes; returns the seconds from accept to the end."""
    listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    listener.bind(("::1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    proc = subprocess.Popen(command_for_port(port), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    listener.settimeout(60)
    conn, _ = listener.accept()
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    got = 0
    start = time.perf_counter()
    while got < size:
        n = conn.recv_into(view)
        if n == 0:
            break
        got += n
    elapsed = time.perf_counter() - start
    conn.close()
    listener.close()
    proc.wait(timeout=120)
    if got != size:
        raise RuntimeError("received %d of %d bytes" % (got, size))
    return elapsed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--nettest", required=True)
    p.add_argument("--size-mb", type=int, default=1024)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    if shutil.which("nc") is None:
        raise SystemExit("nc (netcat-openbsd) is needed")

    folder = tempfile.mkdtemp(prefix="nettest-bench-")
    try:
        path = os.path.join(folder, "file.bin")
        size = args.size_mb * CHUNK
        make_file(path, size)
        senders = {
            "nettest": lambda port: [args.nettest, "[::1]:%d" % port, path],
            "nc": lambda port: ["sh", "-c", 'exec nc -N ::1 %d < "%s"' % (port, path)],
        }
        times = {name: [] for name in senders}
        for _ in range(args.rounds):
            for name, command in senders.items():
                times[name].append(sink_run(command, size))
        mb = size / 1e6
        rates = {}
        for name, values in times.items():
            rates[name] = mb / statistics.median(values)
            print("%-8s %8.1f MB/s  (median of %d; runs: %s s)" %
                  (name, rates[name], len(values), ", ".join("%.2f" % v for v in values)))
        print("nettest / nc = %.2f" % (rates["nettest"] / rates["nc"]))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
