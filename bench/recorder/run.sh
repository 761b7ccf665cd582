#!/usr/bin/env bash
# Recorder figures: a long recording through the fake host as fast as it
# goes (default 60 minutes) and one against the PulseAudio daemon of
# scripts/with-services.sh in real time (default 10 minutes). Builds
# build/dev (or $TAVIMOR_BUILD_DIR) first; the figures also go to
# bench/results/recorder.txt.
#   usage: bench/recorder/run.sh [--fake-minutes N] [--pulse-minutes N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TAVIMOR_BUILD_DIR:-$root/build/dev}"
fake_minutes=60
pulse_minutes=10
while (($#)); do
  case "$1" in
    --fake-minutes) fake_minutes="$2"; shift 2 ;;
    --pulse-minutes) pulse_minutes="$2"; shift 2 ;;
    *) echo "usage: $0 [--fake-minutes N] [--pulse-minutes N]" >&2; exit 2 ;;
  esac
done
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target recorder_fake_bench recorder_pulse_bench >/dev/null
mkdir -p "$root/bench/results"
{
  "$build/bench/recorder_fake_bench" --minutes "$fake_minutes"
  bash "$root/scripts/with-services.sh" "$build/bench/recorder_pulse_bench" --minutes "$pulse_minutes" 2>/dev/null
} | tee "$root/bench/results/recorder.txt"
