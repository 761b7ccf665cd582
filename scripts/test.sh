#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, e2e) inside private
# services. Exits non-zero on any failure. Under CI=true warnings are errors.
# Run without ctest arguments, two stages follow: the unit and integration
# tests built with ASan and UBSan, leaks checked (scripts/sanitize.sh), and a
# short run of every fuzz target from its checked-in corpus (fuzz/ci.sh,
# TAVIMOR_FUZZ_SECONDS each, default 20). TAVIMOR_EXTRA_STAGES=0 leaves both
# out (a quicker local run; CI runs them).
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

tests() {
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  bash scripts/with-services.sh ctest --preset "$preset" -j "$(nproc)" --timeout 600 "$@"
}

stage setup bash scripts/setup.sh test
preset=dev
[[ "${CI:-}" == "true" ]] && preset=ci
stage tests tests "$@"
if [[ "${TAVIMOR_EXTRA_STAGES:-1}" != "0" && $# -eq 0 ]]; then
  stage sanitizers bash scripts/sanitize.sh
  stage fuzz bash fuzz/ci.sh "${TAVIMOR_FUZZ_SECONDS:-20}"
fi
