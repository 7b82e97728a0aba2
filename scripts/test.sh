#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(nproc)
cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIVERCAP_WERROR=ON
cmake --build build/ci -j"$jobs"
ctest --test-dir build/ci --output-on-failure -j"$jobs"

# ---- hardening: the whole suite again under ASan (leaks on) and UBSan ----
cmake -S . -B build/ci-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIVERCAP_WERROR=ON \
    -DDRIVERCAP_SANITIZE=ON
cmake --build build/ci-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/ci-sanitize --output-on-failure -j"$jobs"

# ---- hardening: libFuzzer, about a minute per target ----
bash fuzz/run.sh 60 build/ci-fuzz

# ---- the Windows build, tested under wine ----
bash scripts/test-windows.sh build/ci-windows
