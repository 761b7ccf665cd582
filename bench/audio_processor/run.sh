#!/usr/bin/env bash
# Audio processor figures: real-time factor of the whole chain and its ratio
# to the detector's inference alone over 10 minutes of 48 kHz stereo speech
# and silence on one core, and resident memory over a 60-minute recording.
# Builds build/dev (or $TAVIMOR_BUILD_DIR) first; the figures also go to
# bench/results/.
#   usage: bench/audio_processor/run.sh [--minutes N] [--soak-minutes N]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build.sh" audio_processor_bench
"$build/bench/audio_processor_bench" "$@" | tee "$root/bench/results/audio_processor.txt"
