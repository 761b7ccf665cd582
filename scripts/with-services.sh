#!/usr/bin/env bash
# Runs a command inside private instances of the services the tests talk to:
# an X server (Xvfb), a D-Bus session bus with an unlocked gnome-keyring, and
# a sound server with virtual devices (scripts/sound-server.sh lists them):
# PulseAudio, or PipeWire with WirePlumber and pipewire-pulse when
# TAVIMOR_SOUND_SERVER=pipewire. The command sees PULSE_SERVER (the server's
# address), TAVIMOR_SOUND_SERVER (which server runs) and TAVIMOR_SERVICES_DIR
# (the run's folder; the sound server's files are in its "sound" folder).
# Everything is started in a temporary folder and stopped on exit.
#   usage: [TAVIMOR_SOUND_SERVER=pipewire] scripts/with-services.sh COMMAND [ARGS...]
set -euo pipefail

if [[ -z "${TAVIMOR_IN_DBUS:-}" ]]; then
  export TAVIMOR_IN_DBUS=1
  exec dbus-run-session -- "$0" "$@"
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/tavimor-services.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

# The sound server with its virtual devices, private to this run
# (scripts/sound-server.sh): PulseAudio, or PipeWire with WirePlumber and
# pipewire-pulse when TAVIMOR_SOUND_SERVER=pipewire. A device of the rig that
# is missing stops the run here.
export TAVIMOR_SOUND_SERVER="${TAVIMOR_SOUND_SERVER:-pulseaudio}"
bash "$here/sound-server.sh" "$work/sound" &
pids+=($!)
sound_pid=$!
for _ in $(seq 1200); do
  [[ -s "$work/sound/ready" ]] && break
  kill -0 "$sound_pid" 2>/dev/null || break
  sleep 0.05
done
[[ -s "$work/sound/ready" ]] || { echo "with-services: the sound server ($TAVIMOR_SOUND_SERVER) did not start" >&2; exit 1; }
export PULSE_SERVER="$(cat "$work/sound/ready")"

export TAVIMOR_SERVICES_DIR="$work"
set +e
"$@"
status=$?
set -e
exit $status
