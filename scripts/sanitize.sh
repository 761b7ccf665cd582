#!/usr/bin/env bash
# The sanitizer stage: builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "asan") and runs the unit and
# integration tests under the private services. Any finding aborts the test
# that made it, so the stage fails.
#   usage: scripts/sanitize.sh [ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)"
bash scripts/with-services.sh ctest --preset asan -j "$(nproc)" --timeout 900 "$@"
