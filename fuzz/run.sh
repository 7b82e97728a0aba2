#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time, side by side, starting from its seeds and regressions.
# New finds go to a scratch corpus under the build folder, crash inputs to
# build/<dir>/fuzz/<target>-crash-*: mend the fault, then keep the input in
# fuzz/regressions/<target>/.
#
#   bash fuzz/run.sh [seconds per target] [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/fuzz}
targets=(names read)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDRIVERCAP_WERROR=ON -DDRIVERCAP_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
    scratch="$build/fuzz/$target-corpus"
    mkdir -p "$scratch"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/$target-" "$scratch" "fuzz/corpus/$target" \
        "fuzz/regressions/$target" >"$build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz ${targets[$i]}: $(grep -E '^Done [0-9]+ runs' "$build/fuzz/${targets[$i]}.log")"
    else
        status=1
        echo "fuzz ${targets[$i]}: FAILED" >&2
        tail -n 60 "$build/fuzz/${targets[$i]}.log" >&2
    fi
done
exit "$status"
