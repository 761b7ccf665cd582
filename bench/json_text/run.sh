#!/usr/bin/env bash
# JSON reader: reading wide objects as a ratio to reading arrays of the same
# values (see json_text_bench.cpp). Builds build/dev (or $TAVIMOR_BUILD_DIR)
# first; the figures also go to bench/results/.
#   usage: bench/json_text/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TAVIMOR_BUILD_DIR:-$root/build/dev}"
[[ -f "$build/build.ninja" ]] || (cd "$root" && cmake --preset dev >/dev/null)
cmake --build "$build" --target json_text_bench >/dev/null
mkdir -p "$root/bench/results"
"$build/bench/json_text_bench" | tee "$root/bench/results/json_text.txt"
