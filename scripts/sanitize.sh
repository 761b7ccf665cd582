#!/usr/bin/env bash
# Builds the instrumented tree (preset "asan": AddressSanitizer and
# UndefinedBehaviorSanitizer, test automation) and runs its tests under the
# private services, without the set-up and the fuzz stage of scripts/test.sh.
# Any finding aborts the test that made it, so the run fails.
#   usage: scripts/sanitize.sh [ctest arguments, e.g. -R recorder_]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
bash scripts/with-services.sh ctest --preset asan -j "$(nproc)" --timeout 900 "$@"
