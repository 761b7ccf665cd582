#!/usr/bin/env bash
# The IndexedDB room of the app's page, measured in the real window under the
# private test services that the e2e harness starts (see quota.mjs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec node "$here/quota.mjs"
