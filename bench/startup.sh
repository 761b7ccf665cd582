#!/usr/bin/env bash
# Start-up figures of the real app under Xvfb: time from process start to the
# window shown, to the page's first request and to its first answer, and the
# resident memory of the whole process tree (the app and its web processes)
# once the page has loaded. Runs inside scripts/with-services.sh.
#   usage: bench/startup.sh [RUNS]   (builds build/dev first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
if [[ -z "${TAVIMOR_SERVICES_DIR:-}" ]]; then
  cmake --build "$root/build/dev" --target tavimor-ai >/dev/null
  exec bash "$root/scripts/with-services.sh" "$0" "$@"
fi
app="$root/build/dev/src/tavimor-ai"
tree_rss_kb() {  # sum of VmRSS over a process and all its descendants
  local total=0 pids=("$1") p
  while ((${#pids[@]})); do
    p="${pids[0]}"; pids=("${pids[@]:1}")
    total=$(( total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0) ))
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do pids+=("$c"); done
  done
  echo "$total"
}
printf "%-4s %10s %14s %14s %12s\n" run window_ms first_req_ms first_ans_ms tree_rss_MB
for i in $(seq "$runs"); do
  home="$(mktemp -d)"
  log="$home/state/com.tavimor.ai/tavimor-ai.log"
  HOME="$home" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" "$app" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q 'first answer to the page' "$log" 2>/dev/null && break; sleep 0.05; done
  sleep 2
  rss=$(tree_rss_kb "$pid")
  w=$(sed -n 's/.*window shown after \([0-9]*\) ms.*/\1/p' "$log")
  r=$(sed -n 's/.*first page request after \([0-9]*\) ms.*/\1/p' "$log")
  a=$(sed -n 's/.*first answer to the page after \([0-9]*\) ms.*/\1/p' "$log")
  printf "%-4s %10s %14s %14s %12s\n" "$i" "$w" "$r" "$a" "$(( rss / 1024 ))"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done
