#!/usr/bin/env bash
# Sets up what the tests need (scripts/setup.sh test), builds the instrumented
# tree (AddressSanitizer and UndefinedBehaviorSanitizer, test automation:
# preset "asan", or "ci" under CI=true, where warnings are errors) and runs
# every test (unit, integration, e2e) once, under the sanitizers, inside
# private services (scripts/with-services.sh). Exits non-zero on any failure.
#
# Run without ctest arguments, the fuzz stage follows: every fuzz target
# built with clang and libFuzzer (preset "fuzz") and run from its checked-in
# corpus for TAVIMOR_FUZZ_SECONDS (default 20; fuzz/ci.sh). Its build runs
# beside the build and the tests at a lower priority, so it takes the cores
# that they (many of the tests wait on real-time audio) leave idle; the
# targets run after the tests, with the cores to themselves.
# TAVIMOR_EXTRA_STAGES=0 leaves it out. Each stage prints its time.
#
# The job counts follow the CPUs this process may use (nproc honours taskset
# and CPU sets): the build, ctest, and the fuzz targets run at once.
#   usage: scripts/test.sh [ctest arguments, e.g. -L unit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs="$(nproc)"
preset="${TAVIMOR_TEST_PRESET:-asan}"
[[ "${CI:-}" == "true" ]] && preset=ci
stage_logs="build/stages"

# Runs one stage in the foreground and reports how long it took.
stage() {
  local name="$1" start=$SECONDS status=0
  shift
  echo "== stage $name"
  "$@" || status=$?
  if ((status == 0)); then
    echo "== stage $name passed in $((SECONDS - start)) s"
  else
    echo "== stage $name FAILED (status $status) in $((SECONDS - start)) s"
  fi
  return "$status"
}

# background_stage NAME NICENESS COMMAND...: starts a stage in the
# background at that niceness, its output kept in build/stages/NAME.log;
# join_stages waits for every one started and prints its output and time. A
# stage that needs only the set-up or the build goes here, beside the tests:
# the fuzz stage at a lower priority (it only fills idle cores), a run of
# real-time tests against another sound server at the tests' own (0; a ctest
# of its own build tree, or --output-log, keeps its log apart).
declare -A background_pids=()
background_stage() {
  local name="$1" niceness="$2"
  shift 2
  mkdir -p "$stage_logs"
  echo "== stage $name started beside the others (output in $stage_logs/$name.log)"
  (
    start=$SECONDS
    status=0
    nice -n "$niceness" "$@" >"$stage_logs/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$stage_logs/$name.status"
    exit "$status"
  ) &
  background_pids[$name]=$!
}

join_stages() {
  local failed=0 name status seconds
  for name in "${!background_pids[@]}"; do
    wait "${background_pids[$name]}" || true
    read -r status seconds <"$stage_logs/$name.status" || { status=1 seconds=?; }
    echo "== stage $name (output below)"
    cat "$stage_logs/$name.log"
    if [[ "$status" == 0 ]]; then
      echo "== stage $name passed in $seconds s"
    else
      echo "== stage $name FAILED (status $status) in $seconds s"
      failed=1
    fi
  done
  background_pids=()
  return "$failed"
}

build() {
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# The tests whose outcome depends on the sound server's behaviour (ctest label
# sound_server) run a second time against PipeWire (with WirePlumber and
# pipewire-pulse), beside the main run: each run has services of its own, so
# neither hears the other. Only in a full run (no ctest arguments);
# TAVIMOR_PIPEWIRE_TESTS=0 leaves it out, =1 adds it to any run.
pipewire_tests_wanted() {
  [[ "${TAVIMOR_PIPEWIRE_TESTS:-}" == "1" ]] || [[ "${TAVIMOR_PIPEWIRE_TESTS:-}" != "0" && $# -eq 0 ]]
}
pipewire_tests() {
  TAVIMOR_SOUND_SERVER=pipewire bash scripts/with-services.sh \
    ctest --preset "$preset" -L sound_server -j "$jobs" --timeout 900 --output-log "$stage_logs/pipewire-ctest.log"
}

# The longest tests first (their COST, tests/), as many at once as there are
# CPUs; a test that needs more than one (PROCESSORS) counts as that many.
tests() {
  mkdir -p "$stage_logs"
  bash scripts/with-services.sh ctest --preset "$preset" -j "$jobs" --timeout 900 "$@" |
    tee "$stage_logs/tests.log"
}

stage setup bash scripts/setup.sh test
status=0
rm -f "$stage_logs/tests.log"
fuzz=0
[[ "${TAVIMOR_EXTRA_STAGES:-1}" != "0" && $# -eq 0 ]] && fuzz=1
((fuzz == 0)) || background_stage fuzz-build 10 bash fuzz/ci.sh --build-only
stage build build || status=$?
if ((status == 0)) && pipewire_tests_wanted "$@"; then background_stage pipewire-tests 0 pipewire_tests; fi
((status != 0)) || stage tests tests "$@" || status=$?
join_stages || { status=1; fuzz=0; }
if ((fuzz)); then
  TAVIMOR_FUZZ_PREBUILT=1 stage fuzz bash fuzz/ci.sh "${TAVIMOR_FUZZ_SECONDS:-20}" || status=$?
fi
# ctest's closing lines again, last, below the stages that ran beside it.
if [[ -f "$stage_logs/tests.log" ]]; then
  grep -E '^[0-9]+% tests passed|^Total Test time' "$stage_logs/tests.log" || true
fi
exit "$status"
