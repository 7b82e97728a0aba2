#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for a bounded time, side by side, starting from its seeds and regressions.
# New finds go to a scratch corpus under the build folder, crash inputs to
# build/<dir>/fuzz/<target>-crash-*: mend the fault, then keep the input in
# fuzz/regressions/<target>/.
#
#   bash fuzz/run.sh [seconds per target] [build folder]
# DRIVERCAP_JOBS sets the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/fuzz}
targets=(names read block_copy)
# The longest input each target is given. A fuzz_read run costs about 100 us
# under the sanitizers before its first command (most of it the handle's
# 151400-byte buffer, fresh memory at every open) and about 1 us per command
# after it; 1024 bytes hold blocks of several records and dozens of reads.
declare -A max_len=([names]=4096 [read]=1024 [block_copy]=4096)
jobs=${DRIVERCAP_JOBS:-$(nproc)}

# The preset ci-fuzz (CMakePresets.json) in the folder given.
cmake --preset ci-fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
    scratch="$build/fuzz/$target-corpus"
    mkdir -p "$scratch"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -print_final_stats=1 \
        -artifact_prefix="$build/fuzz/$target-" "$scratch" "fuzz/corpus/$target" \
        "fuzz/regressions/$target" >"$build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        log="$build/fuzz/${targets[$i]}.log"
        echo "fuzz ${targets[$i]}: $(grep -E '^Done [0-9]+ runs' "$log")," \
            "$(grep -oE 'average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$') exec/s"
    else
        status=1
        echo "fuzz ${targets[$i]}: FAILED" >&2
        tail -n 60 "$build/fuzz/${targets[$i]}.log" >&2
    fi
done
exit "$status"
