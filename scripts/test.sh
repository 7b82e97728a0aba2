#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite, in passes that all run:
#   plain        the suite, warnings as errors, g++      (preset ci)
#   sanitizers   the suite under ASan (leaks on), UBSan,
#                built with clang                        (preset ci-sanitize)
#   fuzz         each libFuzzer target for a minute      (preset ci-fuzz, fuzz/run.sh)
#   windows      the mingw-w64 build, tested under wine  (preset ci-windows)
# A failing pass does not stop the others; the last lines give one result per
# pass, and the exit status is 1 if any failed. A failed setup stops at once.
# DRIVERCAP_JOBS sets the parallel jobs (default: the number of CPUs).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test || {
    echo "setup failed: no pass was run" >&2
    exit 1
}
jobs=${DRIVERCAP_JOBS:-$(nproc)}
export DRIVERCAP_JOBS=$jobs

pass_plain() {
    cmake --preset ci
    cmake --build --preset ci -j"$jobs"
    ctest --preset ci -j"$jobs"
}

pass_sanitizers() {
    cmake --preset ci-sanitize
    cmake --build --preset ci-sanitize -j"$jobs"
    ctest --preset ci-sanitize -j"$jobs"
}

pass_fuzz() {
    bash fuzz/run.sh 60 build/ci-fuzz
}

pass_windows() {
    bash scripts/test-windows.sh build/ci-windows
}

results=()
failed=0
run_pass() {
    local name=$1 start=$SECONDS status=ok
    echo "==== pass $name"
    # A subshell, so that set -e ends the pass at its first failing step only
    # (not tested with || or if, where bash would ignore set -e inside).
    (
        set -e
        "pass_$name"
    )
    if [ $? -ne 0 ]; then
        status=FAILED
        failed=1
    fi
    results+=("pass $name: $status ($((SECONDS - start)) s)")
}

for pass in plain sanitizers fuzz windows; do
    run_pass "$pass"
done

echo "==== results"
printf '%s\n' "${results[@]}"
exit "$failed"
