#!/usr/bin/env bash
# Runs a private sound server with the test rig's virtual devices until it is
# stopped (SIGTERM, SIGINT), one of the server's processes ends or the
# script's caller is gone.
#
#   TAVIMOR_SOUND_SERVER=pulseaudio  PulseAudio (the default)
#   TAVIMOR_SOUND_SERVER=pipewire    PipeWire with WirePlumber and pipewire-pulse
#
# Both serve the PulseAudio protocol on DIR/runtime/pulse/native and carry the
# same devices:
#   sink "tavimor_test_sink"   the default sink ("other applications" play here)
#   sink "mic_feed"            what paplay writes to reach the microphone
#   source "test_mic"          the microphone (a remap of mic_feed's monitor),
#                              the default source
#   source "test_silence"      silence, looped into mic_feed at 20 ms latency
# On PulseAudio, null sinks render in periods of their lowest requested
# latency, 2 s when nothing asks for less, and the remap source does not pass
# its streams' requests on to mic_feed. The silent loop keeps mic_feed (and so
# the microphone) delivering every few milliseconds, so a new stream on the
# microphone starts at once. PipeWire has no null source: there test_silence
# is a null node of the virtual-source class, which delivers silence as well.
# The speakers' sink is left to its players (a test that needs short periods
# there loads a silent loop of its own).
#
# Every device is checked once it is loaded: a device that is missing stops
# the script with the reason and the server's log (exit 1), and DIR/failed
# holds the reason. When every device is there, DIR/ready holds the server's
# address (for PULSE_SERVER) and DIR/server.pid the process id of the process
# that serves the protocol (pulseaudio or pipewire-pulse): killing it is how a
# test makes the server die. The server runs with the environment it is given
# (a caller that wants the server off its session bus withholds
# DBUS_SESSION_BUS_ADDRESS and DISPLAY; PipeWire then gets a bus of its own);
# its runtime, configuration and state folders are DIR's own, so servers
# started at the same moment never share one.
#   usage: scripts/sound-server.sh DIR
set -euo pipefail

dir="${1:?usage: sound-server.sh DIR}"
kind="${TAVIMOR_SOUND_SERVER:-pulseaudio}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
rm -f "$dir/ready" "$dir/failed" "$dir/server.pid"

children=()
stop_children() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap 'stop_children; exit 0' TERM INT
trap stop_children EXIT

# Stops the script with `reason`, the server's logs and the devices it has.
fail() {
  printf '%s\n' "$1" >"$dir/failed"
  echo "sound-server ($kind): $1" >&2
  local log
  for log in "$dir"/*.log; do
    [[ -s "$log" ]] || continue
    echo "--- $log" >&2
    tail -n 40 "$log" >&2
  done
  exit 1
}

# Waits until `condition` (a command) succeeds, at most `seconds` (checking
# every 50 ms) and as long as every child process runs.
wait_until() {
  local seconds="$1" pid
  shift
  for _ in $(seq $((seconds * 20))); do
    "$@" 2>/dev/null && return 0
    for pid in "${children[@]}"; do
      kill -0 "$pid" 2>/dev/null || return 1
    done
    sleep 0.05
  done
  "$@" 2>/dev/null
}

runtime="$dir/runtime"
mkdir -p "$runtime/pulse" "$dir/config" "$dir/state"
chmod 700 "$runtime" "$runtime/pulse"
export LC_ALL=C
export PULSE_RUNTIME_PATH="$runtime/pulse" PULSE_STATE_PATH="$dir/state/pulse"
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
# The server's own folders (PipeWire and WirePlumber read configuration and
# keep the defaults and stream targets they restore there).
server_env=(XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime"
            XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state")

answers() { pactl info >/dev/null; }

case "$kind" in
  pulseaudio)
    printf 'load-module module-native-protocol-unix auth-anonymous=1\n' >"$dir/server.pa"
    # Without real-time threads: PulseAudio gives them a real-time budget of
    # 200 ms (rlimit-rttime), and the kernel kills the whole server (SIGKILL,
    # nothing logged) when one runs that long without blocking. A burst of
    # clients did that (the 700 quick starts and releases of a system-audio
    # test: 5 of 6 servers killed within 3-8 runs of it, none in 12 runs
    # without real-time threads), which took every later test's server with
    # it. At normal priority such a burst only slows the server down.
    env "${server_env[@]}" pulseaudio --daemonize=no --realtime=no --exit-idle-time=-1 --disallow-exit -n \
      -F "$dir/server.pa" \
      --log-target=file:"$dir/pulseaudio.log" >/dev/null 2>&1 &
    children+=($!)
    protocol_pid=$!
    wait_until 20 answers || fail "PulseAudio did not start"
    ;;
  pipewire)
    command -v pipewire >/dev/null && command -v wireplumber >/dev/null && command -v pipewire-pulse >/dev/null ||
      fail "PipeWire is not installed (Debian packages pipewire, wireplumber, pipewire-pulse: bash scripts/setup.sh)"
    # WirePlumber ends without a session bus: a caller that gives none gets
    # a bus of the server's own.
    if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
      dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
      children+=($!)
      wait_until 20 grep -q . "$dir/bus" || fail "the server's session bus did not start"
      server_env+=(DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$dir/bus")")
    fi
    env "${server_env[@]}" pipewire >"$dir/pipewire.log" 2>&1 &
    children+=($!)
    # WirePlumber and pipewire-pulse connect once, so they start when the
    # graph's socket is there.
    wait_until 20 test -S "$runtime/pipewire-0" || fail "PipeWire did not start"
    env "${server_env[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 &
    children+=($!)
    env "${server_env[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    children+=($!)
    protocol_pid=$!
    wait_until 20 answers || fail "pipewire-pulse did not start"
    ;;
  *)
    fail "TAVIMOR_SOUND_SERVER must be pulseaudio or pipewire, not \"$kind\""
    ;;
esac

load() {
  pactl load-module "$@" >>"$dir/modules" 2>"$dir/load-error" ||
    fail "the server refused to load $* ($(cat "$dir/load-error"))"
}

load module-null-sink sink_name=tavimor_test_sink sink_properties=device.description=Test_Speakers
load module-null-sink sink_name=mic_feed sink_properties=device.description=Microphone_Feed
load module-remap-source master=mic_feed.monitor source_name=test_mic source_properties=device.description=Test_Microphone
if [[ "$kind" == pipewire ]]; then
  load module-null-sink sink_name=test_silence \
    "sink_properties=media.class=Audio/Source/Virtual device.description=Test_Silence"
else
  load module-null-source source_name=test_silence description=Test_Silence
fi
load module-loopback source=test_silence sink=mic_feed latency_msec=20 source_dont_move=true sink_dont_move=true
# pipewire-pulse answers "Not supported" until WirePlumber has made its
# metadata of the defaults (later on a busy machine): set them until it takes.
wait_until 20 pactl set-default-sink tavimor_test_sink || fail "the server refused the default sink"
wait_until 20 pactl set-default-source test_mic || fail "the server refused the default source"

# The checks: every device by name, the silent loop as a stream of mic_feed,
# and the defaults (WirePlumber applies a default a moment after it is set).
listed() { pactl list short "$1" | awk -v n="$2" '$2 == n { found = 1 } END { exit !found }'; }
loop_plays() {
  local feed
  feed="$(pactl list short sinks | awk '$2 == "mic_feed" { print $1 }')"
  [[ -n "$feed" ]] && pactl list short sink-inputs | awk -v s="$feed" '$2 == s { found = 1 } END { exit !found }'
}
defaults_set() {
  local info
  info="$(pactl info)"
  [[ "$info" == *"Default Sink: tavimor_test_sink"* && "$info" == *"Default Source: test_mic"* ]]
}
for sink in tavimor_test_sink mic_feed; do
  wait_until 10 listed sinks "$sink" || fail "the sink $sink is missing"
done
for source in test_mic test_silence; do
  wait_until 10 listed sources "$source" || fail "the source $source is missing"
done
wait_until 10 loop_plays || fail "the silent loop into mic_feed is missing"
wait_until 10 defaults_set || fail "the defaults are not tavimor_test_sink and test_mic: $(pactl info | grep Default)"

# Warm-up: one short capture of the microphone, so that the chain of virtual
# devices has run once before the first test opens a stream on it.
timeout 10 parec -d test_mic --latency-msec=20 --raw 2>/dev/null | head -c 4 >/dev/null || true

# The script's caller going away (a test that crashed) ends the server too.
watched="$PPID"
( while kill -0 "$watched" 2>/dev/null; do sleep 1; done ) &
children+=($!)

echo "$protocol_pid" >"$dir/server.pid"
echo "$PULSE_SERVER" >"$dir/ready"
# Runs until stopped, until a process of the server ends (a test killed it,
# or it crashed) or until the caller is gone; then the others are stopped too.
set +e
wait -n "${children[@]}" 2>/dev/null
echo "sound-server ($kind): a process of the server ended" >>"$dir/events.log"
exit 1
