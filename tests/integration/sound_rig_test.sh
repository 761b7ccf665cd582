#!/usr/bin/env bash
# The test rig's sound server (scripts/sound-server.sh, run by
# with-services.sh): the run's server is the one TAVIMOR_SOUND_SERVER names
# and carries every device with the silent loop; a device that the server
# refuses, or that is missing after its load, stops the script with a reason
# that names it, and leaves no server behind.
#   usage: sound_rig_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
kind="${TAVIMOR_SOUND_SERVER:-pulseaudio}"
[[ -n "${PULSE_SERVER:-}" ]] || { echo "FAIL: no PULSE_SERVER (run inside scripts/with-services.sh)" >&2; exit 1; }
export LC_ALL=C
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# 1. The run's server.
info="$(pactl info)"
case "$kind" in
  pipewire) [[ "$info" == *"Server Name: PulseAudio (on PipeWire"* ]] || fail "the server is not PipeWire: $info" ;;
  *) [[ "$info" == *"Server Name: pulseaudio"* ]] || fail "the server is not PulseAudio: $info" ;;
esac
[[ "$info" == *"Default Sink: tavimor_test_sink"* ]] || fail "the default sink is not tavimor_test_sink"
[[ "$info" == *"Default Source: test_mic"* ]] || fail "the default source is not test_mic"
for sink in tavimor_test_sink mic_feed; do
  pactl list short sinks | awk -v n="$sink" '$2 == n { f = 1 } END { exit !f }' || fail "no sink $sink"
done
for source in test_mic test_silence; do
  pactl list short sources | awk -v n="$source" '$2 == n { f = 1 } END { exit !f }' || fail "no source $source"
done
pactl list short modules | grep -q $'module-loopback\tsource=test_silence sink=mic_feed' || fail "no silent loop"
feed="$(pactl list short sinks | awk '$2 == "mic_feed" { print $1 }')"
pactl list short sink-inputs | awk -v s="$feed" '$2 == s { f = 1 } END { exit !f }' || fail "nothing plays into mic_feed"

# 2. A broken device stops the script. A pactl in front of the real one
# refuses (or pretends to load, loading nothing) every module that makes or
# uses the silent source.
work="$(mktemp -d /tmp/tavimor-rig-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
real_pactl="$(command -v pactl)"
cat >"$work/bin/pactl" <<EOF
#!/usr/bin/env bash
if [[ "\$1" == load-module && "\$*" == *test_silence* ]]; then
  case "\$TAVIMOR_RIG_TEST_LOAD" in
    refuse) echo "Failure: Module initialization failed" >&2; exit 1 ;;
    pretend) echo 4242; exit 0 ;;
  esac
fi
exec "$real_pactl" "\$@"
EOF
chmod +x "$work/bin/pactl"
for mode in refuse pretend; do
  dir="$work/$mode"
  set +e
  out="$(env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY PATH="$work/bin:$PATH" TAVIMOR_RIG_TEST_LOAD=$mode \
    timeout 300 bash "$source_dir/scripts/sound-server.sh" "$dir" 2>&1)"
  status=$?
  set -e
  case "$mode" in
    refuse) wanted="the server refused to load module-" ;;
    pretend) wanted="the source test_silence is missing" ;;
  esac
  [[ $status -eq 1 ]] || fail "$mode: the script ended with $status, not 1"
  [[ "$out" == *"sound-server ($kind): $wanted"* ]] || fail "$mode: no \"$wanted\" in: $out"
  [[ "$mode" != refuse || "$out" == *"test_silence"* ]] || fail "$mode: the reason does not name test_silence: $out"
  [[ -s "$dir/failed" && ! -e "$dir/ready" ]] || fail "$mode: no failed file, or a ready one"
  if "$real_pactl" -s "unix:$dir/runtime/pulse/native" info >/dev/null 2>&1; then
    fail "$mode: the server still answers after the failure"
  fi
done

if ((failures)); then exit 1; fi
echo "sound rig ($kind): every device there; a refused and a missing device stop the script"
