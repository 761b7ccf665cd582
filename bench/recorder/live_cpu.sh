#!/usr/bin/env bash
# CPU per second of audio of a live recording from the rig's virtual
# microphone against a bare parec of the same source in the same run
# (default 60 s). Builds build/dev (or $TAVIMOR_BUILD_DIR) first; the figures
# also go to bench/results/live_cpu.txt.
#   usage: bench/recorder/live_cpu.sh [--seconds N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TAVIMOR_BUILD_DIR:-$root/build/dev}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target live_cpu_bench >/dev/null
mkdir -p "$root/bench/results"
bash "$root/scripts/with-services.sh" "$build/bench/live_cpu_bench" "$@" 2>/dev/null |
  tee "$root/bench/results/live_cpu.txt"
