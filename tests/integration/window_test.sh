#!/usr/bin/env bash
# The real window under Xvfb: the app starts with a missing log folder, shows
# "Tavimor AI" at 1000 x 800, loads the page from the tavimor scheme and
# answers the page's first command; closing the window (close request and
# Ctrl+W) hides it while the process runs on; a second launch shows it again
# and exits; "quit" ends the process with status 0. Leaves a screenshot in
# the build tree.
#   usage: window_test.sh APP_BINARY X_REQUEST_CLOSE ARTIFACT_DIR
set -euo pipefail
app="$1" request_close="$2" artifacts="$3"
mkdir -p "$artifacts"
home="$(mktemp -d /tmp/tavimor-window.XXXXXX)"
export HOME="$home" XDG_STATE_HOME="$home/state/nested" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
log="$XDG_STATE_HOME/com.tavimor.ai/tavimor-ai.log"
pid=""
# The web processes may still be writing their caches while they wind down:
# removing the folder is best effort.
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
  rm -rf "$home" 2>/dev/null || { sleep 1; rm -rf "$home" 2>/dev/null; } || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [[ -f "$log" ]] && cat "$log" >&2; xwininfo -root -tree >&2; [[ -n "${win:-}" ]] && xwininfo -id "$win" >&2 && xprop -id "$win" >&2; exit 1; }
# Bounds, not speeds: the X server is shared with every other window test of
# the run, and a loaded machine may take many seconds for one step.
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# The first visible window titled "Tavimor AI", or nothing. xdotool dies with
# an X error (BadWindow) when a window that it listed is destroyed before it
# reads its attributes, as windows come and go while the app starts; such a
# search says nothing and is repeated.
visible_window() {
  local out
  for _ in $(seq 50); do
    out="$(xdotool search --onlyvisible --name '^Tavimor AI$' 2>"$home/xdotool.err")" || true
    if ! grep -q 'X Error' "$home/xdotool.err"; then
      head -n 1 <<<"$out"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
window_is_visible() { local w; w="$(visible_window)" && [[ -n "$w" ]]; }
window_is_hidden() { local w; w="$(visible_window)" && [[ -z "$w" ]]; }

[[ ! -e "$XDG_STATE_HOME" ]] || fail "the log folder exists before the start"
"$app" >"$home/stdout.txt" 2>"$home/stderr.txt" &
pid=$!

wait_for 30 window_is_visible || fail "no window titled 'Tavimor AI' appeared"
win="$(visible_window)"
geometry="$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {print $2}')"
[[ "$geometry" == "1000x800" ]] || fail "window geometry is $geometry, expected 1000x800"
[[ -f "$log" ]] || fail "the log file was not created in the log folder"
wait_for 30 grep -q 'page loaded: tavimor://localhost/index.html' "$log" || fail "the page did not load from the tavimor scheme"
wait_for 30 grep -q 'first answer to the page' "$log" || fail "the page's first command got no answer"
# The voice-activity detector's runtime is loaded with the first recording.
! grep -q libonnxruntime "/proc/$pid/maps" || fail "ONNX Runtime is loaded before any recording"
# The screenshot artefact: wait until the page has painted its view (a blank
# page is one colour; rendered text and icons have many).
painted() {
  import -window root -crop 1000x800+0+0 +repage "$artifacts/window.png" 2>/dev/null || return 1
  # Below the menu bar: a blank page is one colour, the drawn view many.
  (( $(convert "$artifacts/window.png" -crop 1000x700+0+100 +repage -format %k info:) > 50 ))
}
wait_for 60 painted || fail "the page did not paint its view"
grep -q '\[shell::window\]\[DEBUG\] window shown' "$log" || fail "log line format"
grep -q 'window shown' "$home/stdout.txt" || fail "the log records do not reach standard output"

# The window manager's close request hides the window; the process goes on.
"$request_close" "$win"
wait_for 60 window_is_hidden || fail "a close request did not hide the window"
kill -0 "$pid" || fail "the process ended on a close request"

# A second launch shows the running window and exits.
"$app" >/dev/null 2>&1 &
second=$!
wait_for 60 window_is_visible || fail "a second launch did not show the window"
wait "$second" || fail "the second launch did not exit with status 0"
kill -0 "$pid" || fail "the first process ended"

# Ctrl+W (File > Close Window) hides it as well.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool key --window "$win" --clearmodifiers ctrl+w
wait_for 60 window_is_hidden || fail "Ctrl+W did not hide the window"

# "show" brings it back, "quit" ends the process with status 0.
asked=$SECONDS
gapplication action com.tavimor.ai show
wait_for 60 window_is_visible || fail "show did not bring the window back after $((SECONDS - asked)) s"
gapplication action com.tavimor.ai quit
status=0
wait "$pid" || status=$?
pid=""
[[ "$status" -eq 0 ]] || fail "quit ended the process with status $status"
echo "window test passed"
