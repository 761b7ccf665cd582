#!/usr/bin/env bash
# The History tab's first screen at 3 and 2,000 entries in the real window (see first_screen.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/first_screen.mjs" "$@"
