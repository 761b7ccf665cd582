#!/usr/bin/env bash
# The short fuzz stage of CI: builds every target with the preset "fuzz" and
# runs each for SECONDS (default 20), one process each, as many at once as
# there are CPUs this process may use (nproc), so that each target gets a
# core's worth of its time on a small machine too.
# Each run starts from the checked-in seeds of fuzz/corpus/TARGET only (every
# one of them, reproducers of earlier faults included, is replayed first) and
# with a fixed random seed; the inputs it finds go to build/fuzz/ci-corpus/,
# emptied first, so one run does not depend on what an earlier one found.
# Fails when any target finds a crash; the reproducers stay in
# build/fuzz/artifacts/TARGET/ and are printed (base64) in the log.
# --build-only builds the targets and stops; TAVIMOR_FUZZ_PREBUILT=1 runs
# them without building (scripts/test.sh builds them beside the tests and runs
# them after, when they have the cores to themselves).
#   usage: fuzz/ci.sh [SECONDS | --build-only]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-20}"

if [[ "${TAVIMOR_FUZZ_PREBUILT:-}" != "1" ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$(nproc)"
fi
[[ "$seconds" != "--build-only" ]] || exit 0

targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
logs="build/fuzz/logs"
mkdir -p "$logs"
declare -A pids=()
found="build/fuzz/ci-corpus"
rm -rf "$found"
declare -A status_of=()
at_once="$(nproc)"
# Waits for one of the running targets and notes its exit status.
reap_one() {
  local done_pid status=0 t
  wait -n -p done_pid || status=$?
  for t in "${!pids[@]}"; do
    if [[ "${pids[$t]}" == "$done_pid" ]]; then
      status_of[$t]=$status
      unset "pids[$t]"
    fi
  done
}
for t in "${targets[@]}"; do
  while ((${#pids[@]} >= at_once)); do reap_one; done
  mkdir -p "$found/$t"
  TAVIMOR_FUZZ_PREBUILT=1 TAVIMOR_FUZZ_CORPUS="$found/$t" bash fuzz/run.sh "$t" "$seconds" -seed=1 \
    >"$logs/$t.log" 2>&1 &
  pids[$t]=$!
done
while ((${#pids[@]} > 0)); do reap_one; done

failed=()
for t in "${targets[@]}"; do
  if [[ "${status_of[$t]}" == 0 ]]; then
    # The final line of libFuzzer's progress: "#N DONE cov: C ft: F ...".
    echo "fuzz: $t ok: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$logs/$t.log" | tail -1)"
  else
    failed+=("$t")
  fi
done
for t in "${failed[@]}"; do
  echo "fuzz: $t FAILED; its log:" >&2
  tail -60 "$logs/$t.log" >&2
done
((${#failed[@]} == 0))
