#!/usr/bin/env bash
# Sets up, builds and runs the lookup tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build/release -j"$(nproc)" --target lookup >&2
exec build/release/tool/lookup
