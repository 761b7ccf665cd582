#!/usr/bin/env bash
# Runs one fuzz target for a fixed time:
#   fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a name of fuzz/CMakeLists.txt (json_text, bridge_message, ...).
# The target is built first with the preset "fuzz" (skipped when
# TAVIMOR_FUZZ_PREBUILT=1). New inputs go to build/fuzz/corpus/TARGET (kept
# between runs, next to the seeds of fuzz/corpus/TARGET), or to
# TAVIMOR_FUZZ_CORPUS when that names a folder; a crash, a leak or
# a time-out leaves its reproducer in build/fuzz/artifacts/TARGET/ and makes
# the script fail. The last lines report executions and coverage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if (($# < 2)); then
  echo "usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target="$1"
seconds="$2"
shift 2
[[ -d "fuzz/corpus/$target" ]] || { echo "fuzz: no target named $target" >&2; exit 2; }

if [[ "${TAVIMOR_FUZZ_PREBUILT:-}" != "1" ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz --target "fuzz_$target" -j "$(nproc)"
fi

binary="build/fuzz/fuzz/fuzz_$target"
corpus="${TAVIMOR_FUZZ_CORPUS:-build/fuzz/corpus/$target}"
artifacts="build/fuzz/artifacts/$target"
mkdir -p "$corpus" "$artifacts"

status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="fuzz/dict/$target.dict" -artifact_prefix="$artifacts/" "$@" "$corpus" "fuzz/corpus/$target" || status=$?

if ((status != 0)); then
  echo "fuzz: $target failed (status $status); reproducers:" >&2
  for f in "$artifacts"/*; do
    [[ -f "$f" ]] || continue
    echo "  $f ($(stat -c %s "$f") bytes), base64: $(head -c 4096 "$f" | base64 -w0)" >&2
  done
  echo "fuzz: rerun one with $binary FILE" >&2
fi
exit "$status"
