#!/bin/sh
# Creates, or repairs, the input device "Tavimor Audio" on the PulseAudio
# server: a virtual source that carries the microphone and the sound that
# applications play.
#
#   microphone (default source) --loopback--\
#                                             > null sink tavimor_audio_mix
#   default sink's monitor     --loopback--/        |
#                                            remap of its monitor = source
#                                            "tavimor_audio" ("Tavimor Audio")
#
# Idempotent: parts that exist are kept, missing ones are added, loopbacks
# into the mix that no longer match the current defaults are removed. Exits 0
# exactly when the device exists afterwards. Progress goes to standard output,
# diagnostics to standard error.
set -u
LC_ALL=C
export LC_ALL

MIX=tavimor_audio_mix
SOURCE=tavimor_audio
DESCRIPTION='Tavimor Audio'

if ! command -v pactl >/dev/null 2>&1; then
  echo "pactl is not installed (Debian package pulseaudio-utils)." >&2
  exit 1
fi
if ! pactl info >/dev/null 2>&1; then
  echo "The sound server does not answer (pactl info failed)." >&2
  exit 1
fi

# Field $1 of the server's info ("Default Sink", "Default Source").
server_default() {
  pactl info | sed -n "s/^$1: //p"
}

has_sink() {
  pactl list short sinks | awk -v n="$1" '$2 == n { found = 1 } END { exit !found }'
}

has_source() {
  pactl list short sources | awk -v n="$1" '$2 == n { found = 1 } END { exit !found }'
}

# The description of source $1.
source_description() {
  pactl list sources | awk -v n="$1" '
    /^Source #/ { inside = 0 }
    $1 == "Name:" { inside = ($2 == n) }
    inside && /^[ \t]*Description: / { sub(/^[ \t]*Description: /, ""); print; exit }'
}

# Module lines "id<TAB>name<TAB>arguments" of module $1 whose arguments hold $2.
modules_with() {
  pactl list short modules | awk -F '\t' -v m="$1" -v a="$2" '$2 == m && index($3, a) { print }'
}

load() {
  if ! pactl load-module "$@" >/dev/null; then
    echo "Failed to load $1." >&2
    return 1
  fi
}

# The microphone: the default source, unless it is this device or a monitor;
# then the first source that is neither.
mic=$(server_default "Default Source")
case "$mic" in
  "$SOURCE" | *.monitor | "") mic=$(pactl list short sources | awk -v s="$SOURCE" '$2 != s && $2 !~ /\.monitor$/ { print $2; exit }') ;;
esac

# The system's sound: the default sink, unless it is the mix itself.
speakers=$(server_default "Default Sink")
case "$speakers" in
  "$MIX" | "") speakers=$(pactl list short sinks | awk -v s="$MIX" '$2 != s { print $2; exit }') ;;
esac

# 1. The mix sink.
if has_sink "$MIX"; then
  echo "Mix sink $MIX present."
else
  echo "Creating mix sink $MIX."
  load module-null-sink "sink_name=$MIX" "sink_properties=device.description=Tavimor_Audio_Mix" || exit 1
fi

# 2. The loopbacks into the mix: one from the microphone, one from the
#    speakers' monitor. Others (left from earlier defaults) are removed.
wanted_mic="(none)"
[ -n "$mic" ] && wanted_mic="source=$mic sink=$MIX"
wanted_sys="(none)"
[ -n "$speakers" ] && wanted_sys="source=$speakers.monitor sink=$MIX"
modules_with module-loopback "sink=$MIX" | while IFS="$(printf '\t')" read -r id _ args; do
  case "$args" in
    "$wanted_mic"* | "$wanted_sys"*) ;;
    *) echo "Removing stale loopback $id ($args)."; pactl unload-module "$id" ;;
  esac
done
# Adds a loopback from source $1 into the mix unless there is one; $2 names
# what it carries.
ensure_loopback() {
  if [ -n "$(modules_with module-loopback "source=$1 sink=$MIX")" ]; then
    echo "$2 loopback from $1 present."
  else
    echo "Adding $2 loopback from $1."
    load module-loopback "source=$1" "sink=$MIX" latency_msec=40 source_dont_move=true sink_dont_move=true
  fi
}
if [ -n "$mic" ]; then
  ensure_loopback "$mic" "Microphone" || exit 1
else
  echo "No microphone found; the device carries the system's sound only." >&2
fi
if [ -n "$speakers" ]; then
  ensure_loopback "$speakers.monitor" "System sound" || exit 1
else
  echo "No output device found; the device carries the microphone only." >&2
fi

# 3. The input device itself: a remap of the mix's monitor. One with another
#    description is replaced.
if has_source "$SOURCE" && [ "$(source_description "$SOURCE")" != "$DESCRIPTION" ]; then
  modules_with module-remap-source "source_name=$SOURCE" | while IFS="$(printf '\t')" read -r id _ _; do
    echo "Replacing input device module $id."
    pactl unload-module "$id"
  done
fi
if has_source "$SOURCE"; then
  echo "Input device \"$DESCRIPTION\" present."
else
  echo "Creating input device \"$DESCRIPTION\"."
  load module-remap-source "master=$MIX.monitor" "source_name=$SOURCE" \
    "source_properties=\"device.description='$DESCRIPTION'\"" || exit 1
fi

if has_source "$SOURCE" && [ "$(source_description "$SOURCE")" = "$DESCRIPTION" ]; then
  echo "Input device \"$DESCRIPTION\" is ready."
  exit 0
fi
echo "The input device \"$DESCRIPTION\" could not be created." >&2
exit 1
