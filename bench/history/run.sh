#!/usr/bin/env bash
# The cost of one history change as the page makes it (the root's store, its
# persistence module, the history database: fake-indexeddb in Node), at 1, 100
# and 2,000 stored one-hour entries, printed as ratios to the change of a
# one-entry history measured in the same run; the whole-list rewrite of
# earlier versions beside it, for comparison.
#   usage: bench/run history_change [ROUNDS]   (default 40 changes per size)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here/../../frontend"
HISTORY_BENCH_ROUNDS="${1:-40}" exec npx vitest run --config "$here/vitest.config.ts"
