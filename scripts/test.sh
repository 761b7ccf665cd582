#!/usr/bin/env bash
# Sets up (scripts/setup.sh test), builds and runs every test (unit,
# integration, e2e) inside private services. Exits non-zero on any failure.
# The tests' build is instrumented with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "asan"; "ci", where warnings are errors,
# under CI=true), so every test also checks memory errors, undefined behaviour
# and, outside the window's tests, leaks. Run without ctest arguments, a short
# run of every fuzz target from its checked-in corpus follows (fuzz/ci.sh,
# TAVIMOR_FUZZ_SECONDS each, default 20); TAVIMOR_EXTRA_STAGES=0 leaves it out.
#   usage: scripts/test.sh [ctest arguments, e.g. -L unit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Runs one stage and reports how long it took.
stage() {
  local name="$1" start=$SECONDS
  shift
  echo "== stage $name"
  "$@"
  echo "== stage $name passed in $((SECONDS - start)) s"
}

# The tests whose outcome depends on the sound server's behaviour (ctest label
# sound_server) run a second time against PipeWire (with WirePlumber and
# pipewire-pulse), at the same time as the main run: each run has services of
# its own, so neither hears the other. Only in a full run (no ctest
# arguments); TAVIMOR_PIPEWIRE_TESTS=0 leaves it out, =1 adds it to any run.
pipewire_tests_wanted() {
  [[ "${TAVIMOR_PIPEWIRE_TESTS:-}" == "1" ]] || [[ "${TAVIMOR_PIPEWIRE_TESTS:-}" != "0" && $# -eq 0 ]]
}
pipewire_tests() {
  TAVIMOR_SOUND_SERVER=pipewire bash scripts/with-services.sh \
    ctest --preset "$preset" -L sound_server -j "$(nproc)" --timeout 900 >"$1" 2>&1
}

tests() {
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  local pipewire_pid="" pipewire_log="build/pipewire-tests.log" status=0
  if pipewire_tests_wanted "$@"; then
    pipewire_tests "$pipewire_log" &
    pipewire_pid=$!
  fi
  bash scripts/with-services.sh ctest --preset "$preset" -j "$(nproc)" --timeout 900 "$@" || status=$?
  if [[ -n "$pipewire_pid" ]]; then
    echo "== the sound_server tests against PipeWire ($pipewire_log):"
    wait "$pipewire_pid" || status=$?
    cat "$pipewire_log"
  fi
  return $status
}

stage setup bash scripts/setup.sh test
preset=asan
[[ "${CI:-}" == "true" ]] && preset=ci
stage tests tests "$@"
if [[ "${TAVIMOR_EXTRA_STAGES:-1}" != "0" && $# -eq 0 ]]; then
  stage fuzz bash fuzz/ci.sh "${TAVIMOR_FUZZ_SECONDS:-20}"
fi
