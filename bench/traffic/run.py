#!/usr/bin/env python3
"""Loopback UDP flood: our capture stack beside Debian's libpcap.

Each run starts one receiver on lo with the filter "udp port P", waits until
it blocks in poll (its capture is set up), floods P from one sender with a
bounded number of datagrams (stopping early after a bounded time), lets the
receiver drain, ends it with SIGINT and reads its counters. Receivers:

  ours       our library: the Linux driver, pcap_read via pcap_dispatch, a
             counting handler (driver buffer 512000 bytes, the library's own)
  ours-2MiB  the same with pcap_setbuff(2 MiB), libpcap's default buffer
  libpcap    Debian's libpcap: pcap_loop and a counting handler
  capture    our capture program, -w /dev/null (and capture-2MiB with -B 2048)
  tcpdump    Debian's tcpdump, -w /dev/null
  (none)     no receiver: the sender's own cost, for the baseline

Runs alternate (the order rotates each round) so that drifting load on the
machine touches every receiver alike. On loopback the kernel hands packets
to packet sockets in the sender's context, so capture CPU is the receiver's
CPU plus what capturing adds to the sender's (its CPU minus the baseline's
for as many datagrams). Medians over the rounds are printed, then ratios.

Needs root. Build first:
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j
  python3 bench/traffic/run.py --build build/release
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SYS_POLL = {7, 271}  # poll and ppoll on x86-64


def receivers(build, port):
    bench = os.path.join(build, "bench", "traffic")
    capture = os.path.join(build, "apps", "capture", "capture")
    p = str(port)
    return {
        "ours": [os.path.join(bench, "traffic_count_ours"), p],
        "ours-2MiB": [os.path.join(bench, "traffic_count_ours"), p, "2048"],
        "libpcap": [os.path.join(bench, "traffic_count_libpcap"), p],
        "capture": [capture, "-i", "lo", "-w", "/dev/null", "udp", "port", p],
        "capture-2MiB": [capture, "-i", "lo", "-B", "2048", "-w", "/dev/null", "udp", "port", p],
        "tcpdump": ["tcpdump", "-i", "lo", "-n", "-w", "/dev/null", "udp", "port", p],
    }


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(cpu, argv):
    return (["taskset", "-c", str(cpu)] if cpu is not None else []) + argv


def wait_until_polling(process, limit=15.0):
    path = f"/proc/{process.pid}/syscall"
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with open(path) as f:
                if int(f.read().split()[0]) in SYS_POLL:
                    return True
        except (OSError, ValueError, IndexError):
            pass
        time.sleep(0.005)
    return False


def cpu_seconds(usage):
    return usage.ru_utime + usage.ru_stime


def counters_of(name, out, err):
    """(delivered, received, dropped) from a receiver's own report."""
    if not name.startswith(("capture", "tcpdump")):
        words = out.split()
        return int(words[1]), int(words[3]), int(words[5])
    numbers = {}
    for line in err.splitlines():
        parts = line.split(" ", 1)
        if len(parts) == 2 and parts[0].isdigit():
            numbers[parts[1]] = int(parts[0])
    if name.startswith("capture"):
        return (numbers["packets captured"], numbers["packets received by driver"],
                numbers["packets dropped by driver"])
    return (numbers["packets captured"], numbers["packets received by filter"],
            numbers["packets dropped by kernel"])


def one_run(args, name, size):
    port = free_port()
    receiver = None
    files = [tempfile.TemporaryFile(mode="w+") for _ in range(2)]
    if name is not None:
        argv = receivers(args.build, port)[name]
        receiver = subprocess.Popen(pinned(args.receiver_cpu, argv), stdout=files[0],
                                    stderr=files[1])
        if not wait_until_polling(receiver):
            receiver.kill()
            receiver.wait()
            files[1].seek(0)
            sys.exit(f"{name} did not start: {files[1].read().strip()}")
    flood = subprocess.Popen(
        pinned(args.sender_cpu, [os.path.join(args.build, "bench", "traffic", "traffic_flood"),
                                 str(port), str(size), str(args.count[size]),
                                 str(args.seconds)]),
        stdout=subprocess.PIPE, text=True)
    flood_out = flood.stdout.read()
    _, _, flood_usage = os.wait4(flood.pid, 0)
    flood.returncode = 0
    words = flood_out.split()
    run = {"sent": int(words[1]), "seconds": float(words[3]),
           "sender_cpu": cpu_seconds(flood_usage)}
    if receiver is None:
        return run
    time.sleep(args.drain)
    receiver.send_signal(signal.SIGINT)
    _, status, receiver_usage = os.wait4(receiver.pid, 0)
    receiver.returncode = 0
    for f in files:
        f.seek(0)
    out, err = files[0].read(), files[1].read()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"{name} failed: {err.strip()}")
    delivered, received, dropped = counters_of(name, out, err)
    run.update(receiver_cpu=cpu_seconds(receiver_usage), delivered=delivered,
               received=received, dropped=dropped)
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--count-64", type=int, default=2_000_000)
    parser.add_argument("--count-1400", type=int, default=1_000_000)
    parser.add_argument("--seconds", type=float, default=10.0, help="longest flood")
    parser.add_argument("--drain", type=float, default=1.5,
                        help="seconds before SIGINT (libpcap hands over a block after up to "
                        "its 1 s read timeout)")
    parser.add_argument("--sender-cpu", type=int, default=2)
    parser.add_argument("--receiver-cpu", type=int, default=4)
    parser.add_argument("--no-pin", action="store_true", help="let the scheduler place both")
    parser.add_argument("--only", nargs="*", help="receivers to run (default: all)")
    args = parser.parse_args()
    if args.no_pin:
        args.sender_cpu = args.receiver_cpu = None
    args.count = {64: args.count_64, 1400: args.count_1400}
    if os.geteuid() != 0:
        sys.exit("run.py needs root to capture")
    names = args.only or list(receivers(args.build, 0))
    order = [None] + names

    results = {}
    for size in (64, 1400):
        for r in range(args.rounds):
            shift = r % len(order)
            for name in order[shift:] + order[:shift]:
                run = one_run(args, name, size)
                results.setdefault((size, name), []).append(run)
                label = name or "(none)"
                if name is None:
                    print(f"  {size:4d} B round {r + 1} {label:12s} sent {run['sent']:8d} "
                          f"in {run['seconds']:.2f} s", flush=True)
                else:
                    print(f"  {size:4d} B round {r + 1} {label:12s} delivered "
                          f"{run['delivered']:8d} of {run['sent']:8d} dropped "
                          f"{run['dropped']:7d} cpu {run['receiver_cpu']:.2f}+"
                          f"{run['sender_cpu']:.2f} s", flush=True)
    report(results, names)


def report(results, names):
    medians = {}
    print()
    print("size  receiver       delivered/s  delivered%  drops    recv s/M  +sender s/M  "
          "capture s/M")
    for size in (64, 1400):
        base = statistics.median(r["sender_cpu"] / r["sent"] for r in results[(size, None)])
        print(f"{size:4d}  (none)         sender alone: {base * 1e6:.3f} s per million sent")
        for name in names:
            runs = results[(size, name)]
            pps = statistics.median(r["delivered"] / r["seconds"] for r in runs)
            share = statistics.median(r["delivered"] / r["sent"] for r in runs)
            drops = statistics.median(r["dropped"] for r in runs)
            receiver = statistics.median(r["receiver_cpu"] / r["delivered"] for r in runs)
            added = statistics.median((r["sender_cpu"] - base * r["sent"]) / r["delivered"]
                                      for r in runs)
            total = statistics.median(
                (r["receiver_cpu"] + r["sender_cpu"] - base * r["sent"]) / r["delivered"]
                for r in runs)
            medians[(size, name)] = {"pps": pps, "drops": drops, "cpu": total}
            print(f"{size:4d}  {name:12s}  {pps:11.0f}  {share * 100:9.1f}%  {drops:7.0f}  "
                  f"{receiver * 1e6:8.3f}  {added * 1e6:11.3f}  {total * 1e6:11.3f}")
    print()
    print("ratios (ours against libpcap's): delivered/s, capture CPU per packet, drops")
    pairs = [("ours", "libpcap"), ("ours-2MiB", "libpcap"), ("capture", "tcpdump"),
             ("capture-2MiB", "tcpdump")]
    for size in (64, 1400):
        for ours, theirs in pairs:
            if (size, ours) not in medians or (size, theirs) not in medians:
                continue
            a, b = medians[(size, ours)], medians[(size, theirs)]
            print(f"{size:4d}  {ours:12s} / {theirs:8s}  rate {a['pps'] / b['pps']:5.2f}x  "
                  f"cpu {a['cpu'] / b['cpu']:5.2f}x  drops {a['drops']:.0f} vs {b['drops']:.0f}")


if __name__ == "__main__":
    main()
