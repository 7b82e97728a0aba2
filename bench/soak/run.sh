#!/usr/bin/env bash
# Soak of live capture on lo over the Linux driver: UDP floods in bounded
# phases for a bounded time (at least 1.2 million packets), with the
# accounting checked after every phase (see soak.cpp). Needs root. Not part
# of CI.
#
#   bash bench/soak/run.sh [seconds, default 60] [packets, default 1200000]
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
    echo "soak: needs root (the capture socket needs CAP_NET_RAW)" >&2
    exit 2
fi
build=build/soak
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDRIVERCAP_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target soak >/dev/null
seconds=${1:-60}
timeout $(( 2 * seconds + 60 )) "$build/bench/soak/soak" "$seconds" "${2:-1200000}"
