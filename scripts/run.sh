#!/usr/bin/env bash
# Sets up what building and running the app needs (scripts/setup.sh app: no
# test tools), builds only the app (as shipped: preset "app", no tests, no
# test-only support) and starts it. It needs a graphical session (DISPLAY or
# WAYLAND_DISPLAY); to try it headless, run it inside the test services
# (installed by scripts/setup.sh test):
#   bash scripts/with-services.sh bash scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh app
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: to try the app headless: bash scripts/with-services.sh bash scripts/run.sh" >&2
  exit 1
fi
cmake --preset app >/dev/null
cmake --build --preset app -j "$(nproc)"
exec ./build/app/src/tavimor-ai "$@"
