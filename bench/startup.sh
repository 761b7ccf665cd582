#!/usr/bin/env bash
# Start-up and memory of the app against a bare WebKitGTK window
# (bench/startup/bare_webview.c: GTK 3 + WebKitGTK 4.1 on WebKit's defaults,
# a small page from a custom scheme that posts one script message).
# Runs both interleaved, PAIRS pairs (the order of the two starts alternates
# from pair to pair), under private services (scripts/with-services.sh: Xvfb,
# D-Bus, keyring, PulseAudio), and prints per measure the median of the pair
# ratios app / bare and their range:
#   mapped     process start -> first top-level window mapped on the display
#   first_cmd  process start -> the page's first script message (the app logs
#              "first page request", the bare program "script message received")
#   pss, rss   of the whole process tree (the program, its web and network
#              processes), from /proc/<pid>/smaps_rollup, idle: 10 s after the
#              later program's first command, read for both at the same moment
#   *_rec      the same memory again after one 60 s recording in the app and
#              its stop, 10 s after the stop (the bare program idles meanwhile)
# Both times are taken from outside the program by bench/startup/start_probe.c.
# The machine is shared and loaded: read the ratios, not the times.
#   usage: bench/startup.sh [PAIRS] [--no-recording] [--app=BINARY]
#   (default 6 pairs, the app of build/dev; --app compares another build of it)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pairs=6 recording=1 app="$root/build/dev/src/tavimor-ai"
usage() { echo "usage: bench/startup.sh [PAIRS] [--no-recording] [--app=BINARY]" >&2; exit 2; }
for arg in "$@"; do
  case "$arg" in
    --no-recording) recording=0 ;;
    --app=?*) app="$(realpath "${arg#--app=}")" ;;
    ''|*[!0-9]*) usage ;;
    *) pairs="$arg" ;;
  esac
done
[[ -x "$app" ]] || { echo "startup bench: no app at $app" >&2; exit 2; }
tools="$root/build/bench"
if [[ -z "${TAVIMOR_SERVICES_DIR:-}" ]]; then
  cmake --build "$root/build/dev" --target tavimor-ai >/dev/null
  # The reference is built here, never by the app's build.
  mkdir -p "$tools"
  cc -O2 -Wall -o "$tools/bare_webview" "$root/bench/startup/bare_webview.c" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
  cc -O2 -Wall -o "$tools/start_probe" "$root/bench/startup/start_probe.c" $(pkg-config --cflags --libs x11)
  exec bash "$root/scripts/with-services.sh" "$0" "$@"
fi

bare="$tools/bare_webview"
probe="$tools/start_probe"
work="$(mktemp -d /tmp/tavimor-bench.XXXXXX)"
running=""  # the pids of the programs started and not yet stopped
cleanup() {
  local p
  for p in $running; do stop_tree "$p"; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
IDLE_S=10 RECORD_S=60 SETTLE_S=5

# Every pid of a process and its descendants, parents first.
tree_pids() {
  local queue=("$1") p
  while ((${#queue[@]})); do
    p="${queue[0]}"; queue=("${queue[@]:1}")
    [[ -d /proc/$p ]] || continue
    echo "$p"
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do queue+=("$c"); done
  done
}
# "pss_kb rss_kb detail": the tree's sums and each process's PSS in MB.
tree_memory() {
  local pss=0 rss=0 detail="" p name kp kr
  for p in $(tree_pids "$1"); do
    read -r kp kr < <(awk '/^Pss:/ {p=$2} /^Rss:/ {r=$2} END {print p+0, r+0}' /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0")
    name="$(cat /proc/"$p"/comm 2>/dev/null || echo gone)"
    pss=$((pss + kp)); rss=$((rss + kr))
    detail+="${name// /_}:$((kp / 1024)) "
  done
  echo "$pss $rss $detail"
}
# Ends a process tree: the program first, then whatever of it is left.
stop_tree() {
  local pids p
  pids=($(tree_pids "$1"))
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
}
fail() { echo "startup bench: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(($1 * 10)); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# The recorder's streams: a client's source outputs (the daemon's own remap
# source keeps one of its own).
recording_stream() { pactl list short source-outputs | grep -q protocol-native; }
no_recording_stream() { ! recording_stream; }

# Fresh folders for one run; the app's data folder starts from the template.
fresh_home() {
  local home="$work/run-$1"
  rm -rf "$home"; mkdir -p "$home/state" "$home/cache" "$home/config" "$home/data"
  [[ -d "$work/template-data" ]] && cp -a "$work/template-data/." "$home/data/"
  echo "$home"
}
run_env() {
  local home="$1"; shift
  HOME="$home" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" "$@"
}

# The app's window at the origin of the display (no window manager): the page
# positions of the controls the recording needs, in a 1000 x 800 window.
SETTINGS_XY="965 57" PRODUCT_ID_XY="500 316" SAVE_XY="900 60" RECORD_XY="370 497" STOP_XY="570 497"
# The app's window is raised first: the bare program's window may lie on it.
click() {
  local win
  win="$(xdotool search --name '^Tavimor AI$' | head -n 1)"
  [[ -n "$win" ]] && xdotool windowraise "$win"
  xdotool mousemove "$1" "$2" click 1
}

# One-time: an API key in the keyring and a product id in the page's local
# storage, so that the recorder's start button is enabled.
prepare_app_profile() {
  printf 'bench-key' | secret-tool store --label="bench api key" service tavimor-ai account api_key
  local home out pid
  home="$(fresh_home prepare)"
  out="$(run_env "$home" "$probe" 120 "$home/out.txt" "first page request" "$app")" || fail "the app did not start"
  pid="$(awk '{print $2}' <<<"$out")"; running="$pid"
  wait_for 30 grep -q 'first answer to the page' "$home/out.txt" || fail "the page got no answer"
  sleep 3
  click $SETTINGS_XY; sleep 2
  click $PRODUCT_ID_XY; sleep 0.5
  xdotool type --delay 50 "bench-product"; sleep 0.5
  click $SAVE_XY; sleep 2
  gapplication action com.tavimor.ai quit || true
  wait_for 20 bash -c "! kill -0 $pid" || stop_tree "$pid"
  running=""
  cp -a "$home/data" "$work/template-data"
}

# Starts one program and times it; sets started[kind] to
# "pid mapped_ms first_ms" and home[kind].
declare -A started=() home=()
start_run() {
  local kind="$1" index="$2" out program marker
  home[$kind]="$(fresh_home "$kind-$index")"
  if [[ "$kind" == app ]]; then program="$app" marker="first page request"
  else program="$bare" marker="script message received"; fi
  out="$(run_env "${home[$kind]}" "$probe" 120 "${home[$kind]}/out.txt" "$marker" "$program")" ||
    fail "$kind did not start: $(cat "${home[$kind]}/out.txt")"
  started[$kind]="$(awk '{print $2, $4, $6}' <<<"$out")"
  running+=" ${started[$kind]%% *}"
}
pid_of() { echo "${started[$1]%% *}"; }

# One 60 s recording in the app and its stop, while the other program idles.
record_once() {
  local tone
  # Other applications' sound keeps the recording going (the page stops a
  # recording that hears nothing for 25 s).
  paplay "$work/tone.wav" & tone=$!
  click $RECORD_XY
  wait_for 30 recording_stream || fail "the recording did not start"
  sleep "$RECORD_S"
  click $STOP_XY
  wait_for 60 no_recording_stream || fail "the recording did not stop"
  kill "$tone" 2>/dev/null || true; wait "$tone" 2>/dev/null || true
}

# A first start of a GTK program in a fresh session starts the session's
# accessibility bus and fills the font caches: one run of each, not counted.
for kind in bare app; do start_run "$kind" 0; sleep 2; stop_tree "$(pid_of "$kind")"; done
running=""

if ((recording)); then
  sox -n -r 48000 -c 2 "$work/tone.wav" synth $((RECORD_S + 30)) sine 440 vol 0.3
  prepare_app_profile
fi

# A pair: both programs are started one after the other (each alone on the
# display while it starts, the later one once the earlier has settled), and their memory is read at the same moments, so
# that both see the same sharing of library pages with the rest of the
# machine: 10 s after the later one's first command, and 10 s after the stop
# of the app's recording.
printf "%-5s %-4s %9s %9s %8s %8s %8s %8s  %s\n" pair run mapped_ms first_ms pss_MB rss_MB pssrecMB rssrecMB "PSS per process (MB)"
: >"$work/ratios"
for pair in $(seq "$pairs"); do
  if ((pair % 2)); then order=(bare app); else order=(app bare); fi
  declare -A idle=() rec=()
  # The later one starts once the earlier one has settled (its page drawn,
  # its start-up work done), so neither start competes with the other.
  start_run "${order[0]}" "$pair"
  sleep "$SETTLE_S"
  start_run "${order[1]}" "$pair"
  sleep "$IDLE_S"
  for kind in bare app; do idle[$kind]="$(tree_memory "$(pid_of "$kind")")"; done
  if ((recording)); then
    record_once
    sleep "$IDLE_S"
    for kind in bare app; do rec[$kind]="$(tree_memory "$(pid_of "$kind")" | awk '{print $1, $2}')"; done
  fi
  for kind in bare app; do stop_tree "$(pid_of "$kind")"; rm -rf "${home[$kind]}" 2>/dev/null || true; done
  running=""
  declare -A row=()
  for kind in bare app; do
    # "mapped_ms first_ms pss_kb rss_kb pss_rec_kb rss_rec_kb | detail"
    row[$kind]="$(awk -v m="${started[$kind]}" -v i="${idle[$kind]}" -v r="${rec[$kind]:-0 0}" 'BEGIN {
      split(m, a, " "); split(i, b, " "); split(r, c, " ")
      d = i; sub(/^[0-9]+ [0-9]+ /, "", d)
      print a[2], a[3], b[1], b[2], c[1], c[2], "|", d }')"
    awk -v p="$pair" -v k="$kind" '{
      printf "%-5s %-4s %9.0f %9.0f %8.1f %8.1f %8.1f %8.1f  ", p, k, $1, $2, $3/1024, $4/1024, $5/1024, $6/1024
      for (i = 8; i <= NF; i++) printf "%s ", $i; printf "\n" }' <<<"${row[$kind]}"
  done
  paste -d' ' <(cut -d'|' -f1 <<<"${row[app]}") <(cut -d'|' -f1 <<<"${row[bare]}") | awk '{
    for (i = 1; i <= 6; i++) printf "%s ", ($(i + 6) > 0 ? $i / $(i + 6) : "nan"); printf "\n" }' >>"$work/ratios"
done

echo
echo "app / bare over $pairs pairs: median [min .. max]"
names=(mapped first_cmd tree_pss tree_rss tree_pss_rec tree_rss_rec)
columns=6; ((recording)) || columns=4
for col in $(seq "$columns"); do
  cut -d' ' -f"$col" "$work/ratios" | sort -g | awk -v n="${names[$((col - 1))]}" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "  %-13s %6.3f  [%6.3f .. %6.3f]\n", n, m, v[1], v[NR] }'
done
