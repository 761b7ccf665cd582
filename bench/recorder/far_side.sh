#!/usr/bin/env bash
# The far side's offset from the microphone over a long recording through
# hiccups of the sound server (a 0.4 s stop of its processes every 30 s), on
# a server of its own: PulseAudio, or PipeWire with TAVIMOR_SOUND_SERVER=
# pipewire. Prints the offset at 1, 10 and 60 minutes (as far as the run
# lasts) and the worst from the second beep after each hiccup on. Builds build/dev
# (or $TAVIMOR_BUILD_DIR) first; the figures also go to
# bench/results/far_side-<server>-<mode>.txt.
#   usage: bench/recorder/far_side.sh MINUTES [whole|apps]   (default: 10, whole)
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build.sh" recorder_far_side_test
minutes="${1:-10}"
mode="${2:-whole}"
server="${TAVIMOR_SOUND_SERVER:-pulseaudio}"
TAVIMOR_FAR_SIDE_MINUTES="$minutes" TAVIMOR_FAR_SIDE_MODE="$mode" \
  bash "$root/scripts/with-services.sh" "$build/tests/integration/recorder_far_side_test" 2>/dev/null |
  grep -v '^\[' | tee "$root/bench/results/far_side-$server-$mode.txt"
