#!/usr/bin/env python3
"""UDP floods on a veth or on lo, and an open under load: our capture stack
beside Debian's libpcap.

Each run starts one receiver with the filter "udp port P", waits until it
blocks in poll (its capture is set up), floods P with a bounded number of
datagrams (stopping early after a bounded time), lets the receiver drain,
ends it with SIGINT and reads its counters. Receivers:

  ours       our library: the Linux driver, pcap_read via pcap_dispatch, a
             counting handler (driver buffer 512000 bytes, the library's own)
  ours-2MiB  the same with pcap_setbuff(2 MiB), libpcap's default buffer
  libpcap    Debian's libpcap: pcap_loop and a counting handler
  probe      the bar (traffic_ring_probe): a bare TPACKET_V3 ring with
             libpcap's geometry that copies each record into a 151400-byte
             buffer and walks it; probe-8x512K the same with the Linux
             driver's default ring (8 blocks of 512 KiB, half the wake-ups),
             probe-4x256K with an earlier one (4 of 256 KiB, --only)
  capture    our capture program, -w /dev/null (and capture-2MiB with -B 2048)
  tcpdump    Debian's tcpdump, -w /dev/null (its buffer: libpcap's 2 MiB)
  tcpdump-drivercap  the same tcpdump through drivercap-run: over drivercap's
             libpcap ABI library, the core and the Linux driver (pcap_create
             asks for libpcap's 2 MiB there too)
  (none)     no receiver: the sender's own cost, for the baseline

On the veth the floods run ours, ours-2MiB, libpcap, probe, probe-8x512K,
tcpdump and tcpdump-drivercap; on lo the set of the earlier runs (capture in
place of the probes). --only names others too.

Links (--link):

  veth  (the default) a veth pair at MTU 1500 between two network namespaces
        of the script's own: the receivers capture on its receiving end, where
        a UDP socket bound to P (never read) takes the datagrams, and the
        senders run in the other namespace. Each packet reaches a packet
        socket once, as on a real link, in the sender's softirq on the
        sender's CPU.
  lo    loopback in a namespace of its own. libpcap's socket takes each
        packet twice there (the outgoing and the incoming copy) and the Linux
        driver's once, which flatters us.

Four cases:

  one sender  64- and 1400-byte datagrams from one sender, every receiver
  overload    the same from 4 senders at once (--senders)
  stalled     100 datagrams/s of 100 bytes for 2 s while the reader sleeps
              before its first read (ours and libpcap, -s of the counters):
              the packets the buffer could not hold are lost
  open        "open under load", on a veth pair of its own (vA, vB) in the
              receiving namespace, on either link: Ethernet frames from vA at
              --open-rate a second while a program opens vB (pcap_open_live
              with a read timeout of 10 ms, or pcap_create and pcap_activate
              in immediate mode, over ours and over libpcap) and reads for
              --open-seconds: the open's own time, the time from the open's
              start to the first packet, and the drops

Runs alternate (the order rotates each round) so that drifting load on the
machine touches every receiver alike. The kernel hands packets to packet
sockets in the sender's context (softirq), so a receiver's cost is split in
two: its own CPU per million packets delivered, taken from the scheduler's
count over the flood and the drain (its open and close, the same for
every flood, left out), and its share of the sender's (the sender's CPU
minus the baseline's for as many datagrams). The receiver's own figure
varies least. Its wake-ups (voluntary context switches over the same span)
per 1000 packets show how much each sleep in poll brings. Medians over the rounds are printed,
then ratios paired per round (each round's receiver against its peer of the
same round, the median of those), and the tables go to bench/RESULTS.md
(--results) with the date, the commit, the machine and its load, above the
older runs kept there.

Needs root. It runs itself in a network namespace of its own (unshare -n),
which is the receiving side; the veth's sending side is a second namespace
held by a child. Every child dies with the script (PR_SET_PDEATHSIG), so a
run that fails or is killed leaves no namespace, veth or process behind, and
its floods disturb nobody. Build first:
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j
  python3 bench/traffic/run.py --build build/release          # about 20 minutes
  python3 bench/traffic/run.py --build build/release --quick  # about 8 minutes
  python3 bench/traffic/run.py --build build/release --link lo
"""
import argparse
import ctypes
import datetime
import json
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

# The veth: its receiving end in the script's namespace, its sending end in
# the held one. Addresses of a documentation range, in namespaces of our own.
VETH_RX, VETH_TX = "bench-rx", "bench-tx"
RX_ADDRESS, TX_ADDRESS = "192.0.2.2", "192.0.2.1"


def receivers(build, port, device):
    bench = os.path.join(build, "bench", "traffic")
    capture = os.path.join(build, "apps", "capture", "capture")
    run = os.path.join(build, "bin", "drivercap-run")
    p = str(port)
    ours = [os.path.join(bench, "traffic_count_ours"), "-i", device, p]
    probe = [os.path.join(bench, "traffic_ring_probe"), "-i", device]
    tcpdump = ["tcpdump", "-i", device, "-n", "-w", "/dev/null"]
    return {
        "ours": ours,
        "ours-2MiB": ours + ["2048"],
        "libpcap": [os.path.join(bench, "traffic_count_libpcap"), "-i", device, p],
        "probe": probe + [p],
        "probe-4x256K": probe + ["-b", "256", "-n", "4", p],
        "probe-8x512K": probe + ["-b", "512", "-n", "8", p],
        "capture": [capture, "-i", device, "-w", "/dev/null", "udp", "port", p],
        "capture-2MiB": [capture, "-i", device, "-B", "2048", "-w", "/dev/null", "udp", "port",
                         p],
        "tcpdump": tcpdump + ["udp", "port", p],
        "tcpdump-drivercap": [run] + tcpdump + ["udp", "port", p],
    }


def sink_socket(args):
    """A UDP socket bound to a free port on the receiving side. On the veth it
    takes the datagrams (unread: the kernel drops what its small buffer
    cannot hold, without an ICMP error); on lo the flood binds its own, so
    this one only chooses the port and is closed."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((RX_ADDRESS if args.link == "veth" else "127.0.0.1", 0))
    if args.link != "veth":
        port = s.getsockname()[1]
        s.close()
        return port, None
    return s.getsockname()[1], s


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


def runtime_of(pid):
    """What all threads of `pid` did so far: (CPU seconds, from the
    scheduler's nanosecond count in /proc/PID/task/*/schedstat; sleeps, the
    voluntary context switches, which are the wake-ups of a reader that
    waits in poll)."""
    seconds, sleeps = 0, 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                seconds += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        sleeps += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return seconds / 1e9, sleeps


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
    port, sink = sink_socket(args)
    try:
        return measure(args, name, case, size, port, started)
    finally:
        if sink is not None:
            sink.close()
        for process in started:
            if process.poll() is None:
                process.kill()
                process.wait()


def measure(args, name, case, size, port, started):
    receiver = None
    files = [tempfile.TemporaryFile(mode="w+") for _ in range(2)]
    stalled = case == "stalled"
    if name is not None:
        argv = receivers(args.build, port, args.device)[name]
        if stalled:
            argv = argv[:1] + ["-s", str(int(args.stall_seconds * 1000))] + argv[1:]
        receiver = subprocess.Popen(pinned(args.receiver_cpu, argv), stdout=files[0],
                                    stderr=files[1], preexec_fn=die_with_parent)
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
    # The receiver's CPU is taken over the flood and the drain alone: its
    # open and close are no part of the receive path.
    receiver_before = runtime_of(receiver.pid) if receiver is not None else (0.0, 0)
    flood_argv = [os.path.join(args.build, "bench", "traffic", "traffic_flood"), str(port),
                  str(size), str(count), str(seconds), str(rate), str(senders)]
    if args.link == "veth":
        flood_argv.append(RX_ADDRESS)
    flood = subprocess.Popen(args.sending_side + pinned(cpus, flood_argv),
                             stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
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
    receiver_after = runtime_of(receiver.pid)
    receiver_cpu = receiver_after[0] - receiver_before[0]
    wakeups = receiver_after[1] - receiver_before[1]
    receiver.send_signal(signal.SIGINT)
    _, status, receiver_usage = os.wait4(receiver.pid, 0)
    receiver.returncode = 0
    for f in files:
        f.seek(0)
    out, err = files[0].read(), files[1].read()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"{name} failed: {err.strip()}")
    delivered, received, dropped = counters_of(name, out, err)
    run.update(receiver_cpu=receiver_cpu, receiver_total=cpu_seconds(receiver_usage),
               wakeups=wakeups,
               delivered=delivered, received=received, dropped=dropped)
    return run


def enter_own_network():
    """Runs this script again in a new network namespace with lo up."""
    if os.environ.get(NETNS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    os.environ[NETNS_MARK] = "1"
    os.execvp("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__)]
              + sys.argv[1:])


def die_with_parent():
    """In a child before exec: SIGKILL when the script ends, however it ends."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def own_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/net")


def set_up_veth(args):
    """The sending namespace (held by a child that dies with the script) and
    the veth between it and the script's own; returns the holder. Both go
    when the script's namespace and the holder do."""
    holder = subprocess.Popen(["unshare", "-n", "--", "sleep", "infinity"],
                              preexec_fn=die_with_parent)
    mine = own_namespace(os.getpid())
    deadline = time.monotonic() + 5
    while own_namespace(holder.pid) == mine:
        if time.monotonic() > deadline or holder.poll() is not None:
            sys.exit("run.py: the sending namespace did not come up")
        time.sleep(0.01)
    args.sending_side = ["nsenter", f"--net=/proc/{holder.pid}/ns/net", "--"]
    tx = args.sending_side + ["ip"]
    # No IPv6 on either end: a new link's neighbour discovery and multicast
    # reports would reach the receivers while they set up, before their filter.
    for side in ([], args.sending_side):
        subprocess.run(side + ["sysctl", "-q", "-w", "net.ipv6.conf.default.disable_ipv6=1"],
                       check=True)
    for command in (["ip", "link", "add", VETH_RX, "mtu", "1500", "type", "veth", "peer", "name",
                     VETH_TX, "mtu", "1500", "netns", str(holder.pid)],
                    ["ip", "addr", "add", RX_ADDRESS + "/24", "dev", VETH_RX],
                    ["ip", "link", "set", VETH_RX, "up"],
                    tx + ["link", "set", "lo", "up"],
                    tx + ["addr", "add", TX_ADDRESS + "/24", "dev", VETH_TX],
                    tx + ["link", "set", VETH_TX, "up"]):
        subprocess.run(command, check=True)
    # A permanent neighbour, so that no ARP exchange takes or delays a datagram.
    # (/sys is the host's: ask ip.)
    shown = subprocess.run(["ip", "-j", "link", "show", "dev", VETH_RX], check=True,
                           capture_output=True, text=True).stdout
    mac = json.loads(shown)[0]["address"]
    subprocess.run(tx + ["neigh", "replace", RX_ADDRESS, "lladdr", mac, "dev", VETH_TX,
                         "nud", "permanent"], check=True)
    return holder


def tear_down_veth(holder):
    subprocess.run(["ip", "link", "del", VETH_RX], stderr=subprocess.DEVNULL)
    if holder.poll() is None:
        holder.kill()
        holder.wait()


# Payload sizes of each case; its receivers on each link follow.
CASES = {
    "one": (64, 1400),
    "overload": (64, 1400),
    "stalled": (100,),
    "open": (200,),
}
OPENERS = ["ours open_live", "libpcap open_live", "ours activate", "libpcap activate"]
RECEIVERS = {
    "lo": {"one": ["ours", "ours-2MiB", "libpcap", "capture", "capture-2MiB", "tcpdump",
                   "tcpdump-drivercap"],
           "overload": ["ours", "libpcap", "capture", "tcpdump", "tcpdump-drivercap"],
           "stalled": ["ours", "libpcap"]},
    "veth": {"one": ["ours", "ours-2MiB", "libpcap", "probe", "probe-8x512K", "tcpdump",
                     "tcpdump-drivercap"],
             "overload": ["ours", "ours-2MiB", "libpcap", "probe", "probe-8x512K", "tcpdump",
                          "tcpdump-drivercap"],
             "stalled": ["ours", "libpcap"]},
}
for _link in RECEIVERS.values():
    _link["open"] = OPENERS


def make_open_veth():
    """The veth pair of the open case, both ends in the script's namespace."""
    subprocess.run(["ip", "link", "add", "vA", "type", "veth", "peer", "name", "vB"], check=True)
    for name in ("vA", "vB"):
        subprocess.run(["sysctl", "-qw", f"net.ipv6.conf.{name}.disable_ipv6=1"], check=False)
        subprocess.run(["ip", "link", "set", name, "up"], check=True)


def open_runs(args, names, results):
    """Every round of the open case: one flood through all of them, so that a
    reader never waits on a link gone quiet (libpcap's read timeout starts
    with a packet)."""
    bench = os.path.join(args.build, "bench", "traffic")
    make_open_veth()
    seconds = args.rounds * len(names) * (args.open_seconds + 1) + 10
    flood = subprocess.Popen(pinned(args.sender_cpu, [
        os.path.join(bench, "traffic_frame_flood"), "vA", str(args.open_rate), str(seconds)]),
        stdout=subprocess.DEVNULL, preexec_fn=die_with_parent)
    try:
        time.sleep(0.5)
        for r in range(args.rounds):
            shift = r % len(names)
            for name in names[shift:] + names[:shift]:
                library, how = name.split()
                out = subprocess.run(
                    pinned(args.receiver_cpu, [os.path.join(bench, f"traffic_open_{library}"),
                                               "vB", how, str(args.open_seconds)]),
                    capture_output=True, text=True, timeout=args.open_seconds + 20,
                    preexec_fn=die_with_parent)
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
        subprocess.run(["ip", "link", "del", "vA"], stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="the build folder")
    parser.add_argument("--link", choices=["veth", "lo"], default="veth")
    parser.add_argument("--quick", action="store_true",
                        help="3 rounds of smaller floods")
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
    parser.add_argument("--only", nargs="*",
                        help="receivers to run (default: the link's set; named ones outside "
                        "it too, such as probe-4x256K or capture on the veth)")
    parser.add_argument("--cases", nargs="*", choices=list(CASES), default=list(CASES))
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"),
                        help="the results file ('' writes none)")
    parser.add_argument("--no-netns", action="store_true",
                        help="on lo: run in the current network namespace")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run.py needs root to capture")
    if args.link == "veth" or not args.no_netns:
        enter_own_network()
    # SIGTERM ends the script as an exception does, through the clean-ups.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("run.py: terminated"))
    quick = args.quick
    # Floods of a few seconds each at the rates each link takes.
    full = ((2_000_000, 1_000_000, 6_000_000, 3_000_000) if args.link == "lo" else
            (800_000, 600_000, 3_000_000, 2_000_000))
    defaults = {"rounds": 3 if quick else 5,
                "count_64": 300_000 if quick else full[0],
                "count_1400": 200_000 if quick else full[1],
                "overload_count_64": 1_000_000 if quick else full[2],
                "overload_count_1400": 600_000 if quick else full[3]}
    for key, value in defaults.items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    if args.no_pin:
        args.sender_cpu = args.receiver_cpu = args.overload_cpus = None
    args.count = {("one", 64): args.count_64, ("one", 1400): args.count_1400,
                  ("overload", 64): args.overload_count_64,
                  ("overload", 1400): args.overload_count_1400}
    args.device = VETH_RX if args.link == "veth" else "lo"
    args.sending_side = []
    holder = set_up_veth(args) if args.link == "veth" else None
    try:
        results, plan, minutes, load = run_all(args)
    finally:
        if holder is not None:
            tear_down_veth(holder)
    lines = report(args, results, plan, minutes, load)
    print()
    print("\n".join(lines))
    if args.results:
        write_results(args.results, lines)
        print(f"\nwritten to {args.results}")


def run_all(args):
    started = time.monotonic()
    load = [os.getloadavg()[0]]
    args.commit = commit()  # of the tree that was measured, before any later change
    results = {}
    plan = {}
    for case in args.cases:
        sizes = CASES[case]
        names = RECEIVERS[args.link][case]
        if args.only:
            # Receivers outside the link's set may be named, but a stalled
            # reader is one of the two counters, and an opener one of the four.
            extra = [] if case in ("stalled", "open") else [
                n for n in args.only if n not in names and n in receivers("", 0, "")]
            names = [n for n in names if n in args.only] + extra
        plan[case] = names
        if case == "open":
            open_runs(args, names, results)
            load.append(os.getloadavg()[0])
            continue
        order = names if case == "stalled" else [None] + names
        for size in sizes:
            for r in range(args.rounds):
                shift = r % len(order)
                for name in order[shift:] + order[:shift]:
                    run = one_run(args, name, case, size)
                    results.setdefault((case, size, name), []).append(run)
                    label = name or "(none)"
                    head = f"  {case:8s} {size:4d} B round {r + 1} {label:22s}"
                    if name is None:
                        print(f"{head} sent {run['sent']:8d} in {run['seconds']:.2f} s",
                              flush=True)
                    else:
                        print(f"{head} delivered {run['delivered']:8d} of {run['sent']:8d} "
                              f"dropped {run['dropped']:7d} cpu {run['receiver_cpu']:.3f} "
                              f"({run['receiver_total']:.3f} in all)+{run['sender_cpu']:.2f} s", flush=True)
                load.append(os.getloadavg()[0])
    return results, plan, (time.monotonic() - started) / 60, load


def per_run(run, base):
    """A run's own figures: rate, receiver CPU and sender's share per packet
    delivered."""
    delivered = max(run["delivered"], 1)
    figures = {"pps": run["delivered"] / run["seconds"],
               "receiver": run["receiver_cpu"] / delivered,
               "wakeups": run["wakeups"] / delivered}
    if base is not None:
        figures["sender"] = (run["sender_cpu"] - base * run["sent"]) / delivered
    return figures


def medians_of(results, case, size, name, base):
    runs = results[(case, size, name)]
    lost = [r["sent"] - r["delivered"] for r in runs]
    figures = [per_run(r, base) for r in runs]
    m = {"share": statistics.median(r["delivered"] / r["sent"] for r in runs),
         "delivered": statistics.median(r["delivered"] for r in runs),
         "drops": statistics.median(r["dropped"] for r in runs),
         "lost": statistics.median(lost), "lost_max": max(lost),
         "sent": statistics.median(r["sent"] for r in runs)}
    for key in figures[0]:
        m[key] = statistics.median(f[key] for f in figures)
    return m


def paired(results, case, size, a, b, base):
    """Medians over the rounds of a's rate and receiver CPU over b's of the
    same round."""
    pairs = list(zip(results[(case, size, a)], results[(case, size, b)]))
    fa = [(per_run(x, base), per_run(y, base)) for x, y in pairs]
    return {"rate": statistics.median(x["pps"] / y["pps"] for x, y in fa),
            "receiver": statistics.median(x["receiver"] / y["receiver"] for x, y in fa)}


PAIRS = [("ours", "libpcap"), ("ours-2MiB", "libpcap"), ("ours", "probe"),
         ("ours-2MiB", "probe"), ("ours", "probe-8x512K"), ("ours", "probe-4x256K"),
         ("probe", "libpcap"), ("probe-8x512K", "probe"), ("probe-4x256K", "probe"),
         ("capture", "tcpdump"), ("capture-2MiB", "tcpdump"), ("tcpdump-drivercap", "tcpdump")]


def report(args, results, plan, minutes, load):
    """The results as Markdown lines."""
    where = ("a veth at MTU 1500 between two network namespaces of its own"
             if args.link == "veth" else "`lo`, in a network namespace of its own")
    lines = [f"Date {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, "
             f"commit {args.commit}, {machine()}; load average {min(load):.1f} to "
             f"{max(load):.1f} during the run.",
             "",
             f"Command: `python3 bench/traffic/run.py {' '.join(sys.argv[1:])}` "
             f"({minutes:.0f} minutes; on {where}; {args.rounds} rounds, medians; sender on "
             f"CPU {args.sender_cpu}, receiver on CPU {args.receiver_cpu}, the "
             f"{args.senders} overload senders on CPUs {args.overload_cpus}). Receiver CPU is "
             "the receiving process's CPU per million packets delivered, over the flood and "
             "the drain (its open and close left out); wake-ups are its sleeps (voluntary "
             "context switches) per 1000 packets delivered; the sender's share is "
             "what capturing adds to the sender's CPU (the kernel fills the ring in the "
             "sender's softirq), per million delivered. Ratios are paired per round, then "
             "the median taken."]
    titles = {"one": "One sender",
              "overload": f"Overload: {args.senders} senders at once",
              "stalled": (f"Stalled reader: {args.stall_rate:.0f} datagrams/s of 100 bytes, "
                          f"reader asleep for the first {args.stall_seconds:g} s"),
              "open": (f"Open under load: {args.open_rate} frames/s of 200 bytes on a veth, "
                       f"each program reading for {args.open_seconds:g} s")}
    for case, names in plan.items():
        sizes = CASES[case]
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
        lines += ["| payload | receiver | delivered | lost | drops | delivered/s | "
                  "receiver CPU s/M | wake-ups per 1000 | sender's share s/M |",
                  "|---|---|---|---|---|---|---|---|---|"]
        bases = {}
        for size in sizes:
            base = statistics.median(r["sender_cpu"] / r["sent"]
                                     for r in results[(case, size, None)])
            bases[size] = base
            lines.append(f"| {size} | (sender alone) | | | | | | | {base * 1e6:.3f} |")
            for name in names:
                m = medians_of(results, case, size, name, base)
                lines.append(f"| {size} | {name} | {m['delivered']:.0f} | "
                             f"{(1 - m['share']) * 100:.2f}% | {m['drops']:.0f} | "
                             f"{m['pps']:.0f} | {m['receiver'] * 1e6:.3f} | "
                             f"{m['wakeups'] * 1e3:.2f} | {m['sender'] * 1e6:.3f} |")
        rows = []
        for size in sizes:
            for a, b in PAIRS:
                if a in names and b in names:
                    p = paired(results, case, size, a, b, bases[size])
                    rows.append(f"| {size} | {a} / {b} | {p['rate']:.2f}x | "
                                f"{p['receiver']:.2f}x |")
        if rows:
            lines += ["", "| payload | pair | rate | receiver CPU |", "|---|---|---|---|"]
            lines += rows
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
