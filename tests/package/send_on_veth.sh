#!/usr/bin/env bash
# The installed package's send_example on vA of a veth pair, in a network
# namespace of this script's own, with tcpdump (over the installed libpcap)
# capturing on the peer vB: prints what send_example printed, then tcpdump's
# lines for what it saw. Needs root; the namespace goes when the script ends.
#
#   send_on_veth.sh SEND_EXAMPLE WORK_FOLDER
set -euo pipefail
program=$1
work=$2
ns=dc-package-$$
capture=$work/send.pcap
cleanup() {
  [[ -n ${tcpdump_pid:-} ]] && kill "$tcpdump_pid" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT
ip netns add "$ns"
# IPv6 off before the links exist, so that the kernel sends nothing of its own.
ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip -n "$ns" link add vA address 02:dc:00:00:00:0a type veth peer name vB address 02:dc:00:00:00:0b
ip -n "$ns" link set vA up
ip -n "$ns" link set vB up

# -Z root: the capture file stays writable in a folder of root's.
ip netns exec "$ns" tcpdump -i vB -n -U -Z root -c 3 -w "$capture" 2>"$work/tcpdump.err" &
tcpdump_pid=$!
for _ in $(seq 200); do
  grep -q 'listening on' "$work/tcpdump.err" 2>/dev/null && break
  sleep 0.05
done
grep -q 'listening on' "$work/tcpdump.err" || { cat "$work/tcpdump.err" >&2; exit 1; }

ip netns exec "$ns" "$program" vA
# tcpdump ends after its three frames; it is killed after 10 s.
for _ in $(seq 200); do
  kill -0 "$tcpdump_pid" 2>/dev/null || break
  sleep 0.05
done
wait "$tcpdump_pid"
tcpdump_pid=
tcpdump -r "$capture" -n -e 2>/dev/null | grep -v '^[[:space:]]' | cut -d' ' -f2-
