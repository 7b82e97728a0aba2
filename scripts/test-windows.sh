#!/usr/bin/env bash
# Cross-builds the Windows binaries with mingw-w64 and runs their tests under
# wine. Needs the Debian packages mingw-w64, wine64 and googletest (see
# scripts/setup.sh). The build folder is the first argument, build/ci-windows
# by default; the wine prefix is made inside it on the first run.
# DRIVERCAP_JOBS sets the build's parallel jobs (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/ci-windows}
for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || {
    echo "test-windows: $tool not found: install mingw-w64 and wine64" >&2
    exit 1
  }
done
# The preset ci-windows (CMakePresets.json) in the folder given.
cmake --preset ci-windows -B "$build"
cmake --build "$build" -j"${DRIVERCAP_JOBS:-$(nproc)}"
# The tests share one wine prefix and take turns: no -j.
ctest --test-dir "$build" --output-on-failure
