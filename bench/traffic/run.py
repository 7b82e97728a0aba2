#!/usr/bin/env python3
"""Loopback UDP floods and an open under load: our capture stack beside Debian's libpcap.

Each run starts one receiver on lo with the filter "udp port P", waits until
it blocks in poll (its capture is set up), floods P with a bounded number of
datagrams (stopping early after a bounded time), lets the receiver drain,
ends it with SIGINT and reads its counters. Receivers:

  ours       our library: the Linux driver, pcap_read via pcap_dispatch, a
             counting handler (driver buffer 512000 bytes, the library's own)
  ours-2MiB  the same with pcap_setbuff(2 MiB), libpcap's default buffer
  libpcap    Debian's libpcap: pcap_loop and a counting handler
  capture    our capture program, -w /dev/null (and capture-2MiB with -B 2048)
  tcpdump    Debian's tcpdump, -w /dev/null
  tcpdump-drivercap  the same tcpdump through drivercap-run: over drivercap's
             libpcap ABI library, the core and the Linux driver
  (none)     no receiver: the sender's own cost, for the baseline

Four cases:

  one sender  64- and 1400-byte datagrams from one sender, every receiver
  overload    the same from 4 senders at once (--senders): delivered rate,
              loss and CPU per packet of ours, libpcap, capture, tcpdump
  stalled     100 datagrams/s of 100 bytes for 2 s while the reader sleeps
              before its first read (ours and libpcap, -s of the counters):
              the packets the buffer could not hold are lost
  open        "open under load", on a veth pair (vA, vB) made in the
              namespace: Ethernet frames from vA at --open-rate a second
              while a program opens vB (pcap_open_live with a read timeout of
              10 ms, or pcap_create and pcap_activate in immediate mode, over
              ours and over libpcap) and reads for --open-seconds: the open's
              own time, the time from the open's start to the first packet,
              and the drops

Runs alternate (the order rotates each round) so that drifting load on the
machine touches every receiver alike. On loopback the kernel hands packets
to packet sockets in the sender's context, so capture CPU is the receiver's
CPU plus what capturing adds to the sender's (its CPU minus the baseline's
for as many datagrams). Medians over the rounds are printed, then ratios,
and the tables go to bench/RESULTS.md (--results) with the date, the commit
and the machine, above the older runs kept there.

Needs root. It runs itself in a network namespace of its own (unshare -n,
lo brought up), so its floods disturb nobody. Build first:
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j
  python3 bench/traffic/run.py --build build/release          # about 15 minutes
  python3 bench/traffic/run.py --build build/release --quick  # about 4 minutes
"""
import argparse
import datetime
import os
import platform
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SYS_POLL = {7, 271}  # poll and ppoll on x86-64
SYS_SLEEP = {35, 230}  # nanosleep and clock_nanosleep on x86-64
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NETNS_MARK = "DRIVERCAP_BENCH_NETNS"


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
        "tcpdump-drivercap": [os.path.join(build, "bin", "drivercap-run"), "tcpdump", "-i", "lo",
                              "-n", "-w", "/dev/null", "udp", "port", p],
    }


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(cpu, argv):
    return (["taskset", "-c", str(cpu)] if cpu is not None else []) + argv


def wait_until_in(process, calls, limit=15.0):
    path = f"/proc/{process.pid}/syscall"
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with open(path) as f:
                if int(f.read().split()[0]) in calls:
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


def one_run(args, name, case, size):
    """One receiver (None: none) against one flood of `case`; an interrupted
    run leaves no receiver or flood behind."""
    started = []
    try:
        return measure(args, name, case, size, started)
    finally:
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()


def measure(args, name, case, size, started):
    port = free_port()
    receiver = None
    files = [tempfile.TemporaryFile(mode="w+") for _ in range(2)]
    stalled = case == "stalled"
    if name is not None:
        argv = receivers(args.build, port)[name]
        if stalled:
            argv = argv[:1] + ["-s", str(int(args.stall_seconds * 1000))] + argv[1:]
        receiver = subprocess.Popen(pinned(args.receiver_cpu, argv), stdout=files[0],
                                    stderr=files[1])
        started.append(receiver)
        if not wait_until_in(receiver, SYS_SLEEP if stalled else SYS_POLL):
            receiver.kill()
            receiver.wait()
            files[1].seek(0)
            sys.exit(f"{name} did not start: {files[1].read().strip()}")
    if stalled:
        count, rate, senders, cpus = (round(args.stall_rate * args.stall_seconds),
                                      args.stall_rate, 1, args.sender_cpu)
        seconds = args.stall_seconds * 2 + 1
    else:
        count, rate = args.count[(case, size)], 0
        senders = args.senders if case == "overload" else 1
        cpus = args.overload_cpus if case == "overload" else args.sender_cpu
        seconds = args.seconds
    flood = subprocess.Popen(
        pinned(cpus, [os.path.join(args.build, "bench", "traffic", "traffic_flood"),
                      str(port), str(size), str(count), str(seconds), str(rate),
                      str(senders)]),
        stdout=subprocess.PIPE, text=True)
    started.append(flood)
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


def enter_own_network():
    """Runs this script again in a new network namespace with lo up."""
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    os.environ[NETNS_MARK] = "1"
    os.execvp("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__)]
              + sys.argv[1:])


CASES = {
    # case: (sizes, receivers)
    "one": ((64, 1400), None),
    "overload": ((64, 1400), ["ours", "libpcap", "capture", "tcpdump", "tcpdump-drivercap"]),
    "stalled": ((100,), ["ours", "libpcap"]),
    "open": ((200,), ["ours open_live", "libpcap open_live", "ours activate",
                      "libpcap activate"]),
}


def make_veth():
    """The veth pair of the open case, in this script's own namespace."""
    subprocess.run(["ip", "link", "add", "vA", "type", "veth", "peer", "name", "vB"], check=True)
    for name in ("vA", "vB"):
        subprocess.run(["sysctl", "-qw", f"net.ipv6.conf.{name}.disable_ipv6=1"], check=False)
        subprocess.run(["ip", "link", "set", name, "up"], check=True)


def open_runs(args, names, results):
    """Every round of the open case: one flood through all of them, so that a
    reader never waits on a link gone quiet (libpcap's read timeout starts
    with a packet)."""
    bench = os.path.join(args.build, "bench", "traffic")
    make_veth()
    seconds = args.rounds * len(names) * (args.open_seconds + 1) + 10
    flood = subprocess.Popen(pinned(args.sender_cpu, [
        os.path.join(bench, "traffic_frame_flood"), "vA", str(args.open_rate), str(seconds)]),
        stdout=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        for r in range(args.rounds):
            shift = r % len(names)
            for name in names[shift:] + names[:shift]:
                library, how = name.split()
                out = subprocess.run(
                    pinned(args.receiver_cpu, [os.path.join(bench, f"traffic_open_{library}"),
                                               "vB", how, str(args.open_seconds)]),
                    capture_output=True, text=True, timeout=args.open_seconds + 20)
                if out.returncode != 0:
                    sys.exit(f"{name} failed: {out.stderr.strip()}")
                words = out.stdout.split()
                run = {"open_ms": float(words[1]), "first_ms": float(words[3]),
                       "delivered": int(words[5]), "received": int(words[7]),
                       "dropped": int(words[9])}
                results.setdefault(("open", 200, name), []).append(run)
                print(f"  open     round {r + 1} {name:18s} open {run['open_ms']:6.1f} ms "
                      f"first packet {run['first_ms']:6.1f} ms delivered {run['delivered']:7d} "
                      f"dropped {run['dropped']:6d}", flush=True)
    finally:
        flood.terminate()
        flood.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds of smaller floods (about 4 minutes instead of 15)")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--count-64", type=int, help="datagrams per run, one sender")
    parser.add_argument("--count-1400", type=int)
    parser.add_argument("--overload-count-64", type=int, help="datagrams per run, all senders")
    parser.add_argument("--overload-count-1400", type=int)
    parser.add_argument("--senders", type=int, default=4, help="senders in the overload case")
    parser.add_argument("--stall-seconds", type=float, default=2.0)
    parser.add_argument("--stall-rate", type=float, default=100.0, help="datagrams per second")
    parser.add_argument("--seconds", type=float, default=10.0, help="longest flood")
    parser.add_argument("--drain", type=float, default=1.5,
                        help="seconds before SIGINT (libpcap hands over a block after up to "
                        "its 1 s read timeout)")
    parser.add_argument("--open-rate", type=int, default=20000,
                        help="frames per second of the open case")
    parser.add_argument("--open-seconds", type=float, default=1.0,
                        help="seconds each program of the open case reads")
    parser.add_argument("--sender-cpu", default="2")
    parser.add_argument("--overload-cpus", default="6,8,10,12",
                        help="CPUs of the senders in the overload case")
    parser.add_argument("--receiver-cpu", default="4")
    parser.add_argument("--no-pin", action="store_true", help="let the scheduler place all")
    parser.add_argument("--only", nargs="*", help="receivers to run (default: all)")
    parser.add_argument("--cases", nargs="*", choices=list(CASES), default=list(CASES))
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"),
                        help="the results file ('' writes none)")
    parser.add_argument("--no-netns", action="store_true",
                        help="run in the current network namespace")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run.py needs root to capture")
    if not args.no_netns:
        enter_own_network()
    quick = args.quick
    defaults = {"rounds": 3 if quick else 5,
                "count_64": 300_000 if quick else 2_000_000,
                "count_1400": 200_000 if quick else 1_000_000,
                "overload_count_64": 1_000_000 if quick else 6_000_000,
                "overload_count_1400": 600_000 if quick else 3_000_000}
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    if args.no_pin:
        args.sender_cpu = args.receiver_cpu = args.overload_cpus = None
    args.count = {("one", 64): args.count_64, ("one", 1400): args.count_1400,
                  ("overload", 64): args.overload_count_64,
                  ("overload", 1400): args.overload_count_1400}
    started = time.monotonic()
    args.commit = commit()  # of the tree that was measured, before any later change
    all_names = list(receivers(args.build, 0))
    results = {}
    plan = {}
    for case in args.cases:
        sizes, names = CASES[case]
        names = [n for n in (names or all_names) if not args.only or n in args.only]
        plan[case] = names
        if case == "open":
            open_runs(args, names, results)
            continue
        order = names if case == "stalled" else [None] + names
        for size in sizes:
            for r in range(args.rounds):
                shift = r % len(order)
                for name in order[shift:] + order[:shift]:
                    run = one_run(args, name, case, size)
                    results.setdefault((case, size, name), []).append(run)
                    label = name or "(none)"
                    head = f"  {case:8s} {size:4d} B round {r + 1} {label:12s}"
                    if name is None:
                        print(f"{head} sent {run['sent']:8d} in {run['seconds']:.2f} s",
                              flush=True)
                    else:
                        print(f"{head} delivered {run['delivered']:8d} of {run['sent']:8d} "
                              f"dropped {run['dropped']:7d} cpu {run['receiver_cpu']:.2f}+"
                              f"{run['sender_cpu']:.2f} s", flush=True)
    minutes = (time.monotonic() - started) / 60
    lines = report(args, results, plan, minutes)
    print()
    print("\n".join(lines))
    if args.results:
        write_results(args.results, lines)
        print(f"\nwritten to {args.results}")


def medians_of(results, case, size, name, base):
    runs = results[(case, size, name)]
    lost = [r["sent"] - r["delivered"] for r in runs]
    m = {"pps": statistics.median(r["delivered"] / r["seconds"] for r in runs),
         "share": statistics.median(r["delivered"] / r["sent"] for r in runs),
         "drops": statistics.median(r["dropped"] for r in runs),
         "lost": statistics.median(lost), "lost_max": max(lost),
         "sent": statistics.median(r["sent"] for r in runs)}
    if base is not None:
        m["cpu"] = statistics.median(
            (r["receiver_cpu"] + r["sender_cpu"] - base * r["sent"]) / max(r["delivered"], 1)
            for r in runs)
    return m


PAIRS = [("ours", "libpcap"), ("ours-2MiB", "libpcap"), ("capture", "tcpdump"),
         ("capture-2MiB", "tcpdump"), ("tcpdump-drivercap", "tcpdump")]


def report(args, results, plan, minutes):
    """The results as Markdown lines."""
    lines = [f"Date {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
             f"commit {args.commit}, {machine()}.",
             "",
             f"Command: `python3 bench/traffic/run.py {' '.join(sys.argv[1:])}` "
             f"({minutes:.0f} minutes; {args.rounds} rounds, medians; sender on CPU "
             f"{args.sender_cpu}, receiver on CPU {args.receiver_cpu}, the "
             f"{args.senders} overload senders on CPUs {args.overload_cpus}). Capture CPU is "
             "the receiver's CPU plus what capturing adds to the sender's, per million "
             "packets delivered."]
    titles = {"one": "One sender",
              "overload": f"Overload: {args.senders} senders at once",
              "stalled": (f"Stalled reader: {args.stall_rate:.0f} datagrams/s of 100 bytes, "
                          f"reader asleep for the first {args.stall_seconds:g} s"),
              "open": (f"Open under load: {args.open_rate} frames/s of 200 bytes on a veth, "
                       f"each program reading for {args.open_seconds:g} s")}
    for case, names in plan.items():
        sizes = CASES[case][0]
        lines += ["", f"### {titles[case]}", ""]
        if case == "open":
            lines += ["| receiver | open ms | first packet ms | delivered | dropped (median) | "
                      "dropped (most) |", "|---|---|---|---|---|---|"]
            for name in names:
                runs = results[("open", 200, name)]
                lines.append(
                    f"| {name} | {statistics.median(r['open_ms'] for r in runs):.1f} | "
                    f"{statistics.median(r['first_ms'] for r in runs):.1f} | "
                    f"{statistics.median(r['delivered'] for r in runs):.0f} | "
                    f"{statistics.median(r['dropped'] for r in runs):.0f} | "
                    f"{max(r['dropped'] for r in runs)} |")
            continue
        if case == "stalled":
            lines += ["| receiver | sent | delivered | lost (median) | lost (most) |",
                      "|---|---|---|---|---|"]
            for name in names:
                m = medians_of(results, case, 100, name, None)
                lines.append(f"| {name} | {m['sent']:.0f} | {m['sent'] - m['lost']:.0f} | "
                             f"{m['lost']:.0f} | {m['lost_max']} |")
            continue
        lines += ["| payload | receiver | delivered/s | lost | drops | capture CPU s/M |",
                  "|---|---|---|---|---|---|"]
        medians = {}
        for size in sizes:
            base = statistics.median(r["sender_cpu"] / r["sent"]
                                     for r in results[(case, size, None)])
            lines.append(f"| {size} | (sender alone) | | | | {base * 1e6:.3f} |")
            for name in names:
                m = medians_of(results, case, size, name, base)
                medians[(size, name)] = m
                lines.append(f"| {size} | {name} | {m['pps']:.0f} | "
                             f"{(1 - m['share']) * 100:.2f}% | {m['drops']:.0f} | "
                             f"{m['cpu'] * 1e6:.3f} |")
        lines.append("")
        ratios = []
        for size in sizes:
            for ours, theirs in PAIRS:
                if (size, ours) in medians and (size, theirs) in medians:
                    a, b = medians[(size, ours)], medians[(size, theirs)]
                    ratios.append(f"{size} B {ours}/{theirs}: rate {a['pps'] / b['pps']:.2f}x, "
                                  f"CPU {a['cpu'] / b['cpu']:.2f}x")
        if ratios:
            lines.append("Ratios: " + "; ".join(ratios) + ".")
    return lines


def commit():
    def git(*words):
        return subprocess.run(["git", "-C", ROOT, *words], capture_output=True,
                              text=True).stdout.strip()
    head = git("rev-parse", "--short", "HEAD") or "unknown"
    return head + (" with local changes" if git("status", "--porcelain", "--untracked-files=no")
                   else "")


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = re.sub(r"\s+", " ", line.split(":", 1)[1]).strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} CPUs, Linux {platform.release()}"


BEGIN = "<!-- latest run: written by bench/traffic/run.py; older runs below -->"
END = "<!-- end of latest run -->"


def write_results(path, lines):
    """Puts the run between the markers of the results file, the older run
    that was there first under "Earlier runs"."""
    text = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
    block = BEGIN + "\n## Latest run\n\n" + "\n".join(lines) + "\n" + END
    if BEGIN in text and END in text:
        start, end = text.index(BEGIN), text.index(END) + len(END)
        old = text[start + len(BEGIN):end - len(END)].strip()
        rest = text[end:]
        if old:
            # One level down: "### Run of ...", its tables "####".
            old = re.sub(r"^### ", "#### ", old, flags=re.M)
            old = old.replace("## Latest run", "### Run", 1)
            marker = "## Earlier runs"
            if marker not in rest:
                rest = "\n\n" + marker + "\n" + rest
            at = rest.index(marker) + len(marker)
            rest = rest[:at] + "\n\n" + old + "\n" + rest[at:]
        text = text[:start] + block + rest
    else:
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
