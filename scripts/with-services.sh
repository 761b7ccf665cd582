#!/usr/bin/env bash
# Runs a command inside private instances of the services the tests talk to:
# an X server (Xvfb), a D-Bus session bus with an unlocked gnome-keyring, and
# a PulseAudio daemon with virtual devices:
#   sink "tavimor_test_sink"   the default sink ("other applications" play here)
#   sink "mic_feed"            what paplay writes to reach the microphone
#   source "test_mic"          the microphone (a remap of mic_feed's monitor)
#   source "test_silence"      silence, looped into mic_feed at 20 ms latency
# Null sinks render in periods of their lowest requested latency, 2 s when
# nothing asks for less, and the remap source does not pass its streams'
# requests on to mic_feed. The silent loop keeps mic_feed (and so the
# microphone) delivering every few milliseconds, so a new stream on the
# microphone starts at once. The speakers' sink is left to its players (a
# test that needs short periods there loads a silent loop of its own).
# Everything is started in a temporary folder and stopped on exit.
#   usage: scripts/with-services.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${TAVIMOR_IN_DBUS:-}" ]]; then
  export TAVIMOR_IN_DBUS=1
  exec dbus-run-session -- "$0" "$@"
fi

work="$(mktemp -d /tmp/tavimor-services.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pulseaudio --kill 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# X server on a display number that the server itself picks and takes
# (-displayfd: it writes the number once it listens), so that runs started at
# the same moment never share one. Key auto-repeat is off (-r): a test's key
# press (xdotool) is released a moment later, and on a loaded machine that
# moment can pass the repeat delay, which would type the key again and again.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -r 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ "$(cat "$work/display")" == *$'\n'* ]] && break; sleep 0.05; done 2>/dev/null
display="$(head -n 1 "$work/display" 2>/dev/null)"
[[ "$display" =~ ^[0-9]+$ ]] || { echo "with-services: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
xdpyinfo >/dev/null 2>&1 || { echo "with-services: Xvfb does not answer on $DISPLAY" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# Secret Service: gnome-keyring, unlocked with an empty password.
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'tavimor-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL

# PulseAudio with virtual devices, private to this run.
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse-state"
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
cat >"$work/default.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=tavimor_test_sink sink_properties=device.description=Test_Speakers
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=Microphone_Feed
load-module module-remap-source master=mic_feed.monitor source_name=test_mic source_properties=device.description=Test_Microphone
load-module module-null-source source_name=test_silence source_properties=device.description=Test_Silence
load-module module-loopback source=test_silence sink=mic_feed latency_msec=20 source_dont_move=true sink_dont_move=true
set-default-sink tavimor_test_sink
set-default-source test_mic
PA
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n -F "$work/default.pa" \
  --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "with-services: PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
# Warm-up: one short capture of the microphone, so that the chain of virtual
# devices has run once before the first test opens a stream on it.
timeout 10 parec -d test_mic --latency-msec=20 --raw 2>/dev/null | head -c 4 >/dev/null || true

export TAVIMOR_SERVICES_DIR="$work"
set +e
"$@"
status=$?
set -e
exit $status
