#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration, e2e) inside private
# services. Exits non-zero on any failure. Under CI=true warnings are errors.
#   usage: scripts/test.sh [ctest arguments, e.g. -L unit]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
preset=dev
[[ "${CI:-}" == "true" ]] && preset=ci
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
bash scripts/with-services.sh ctest --preset "$preset" -j "$(nproc)" --timeout 600 "$@"
