#!/usr/bin/env bash
# Cutting figures: chunk_audio's wall and CPU time as a ratio to one pass of
# ffmpeg's segment muxer over the same file, for MP3 and M4A at 1-minute and
# 10-minute chunks (default 60-minute inputs). Builds build/dev (or
# $TAVIMOR_BUILD_DIR) first; the figures also go to
# bench/results/chunk_audio.txt.
#   usage: bench/audio_tools/run.sh [--minutes N] [--rounds R]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build.sh" chunk_audio_bench
"$build/bench/chunk_audio_bench" "$@" | tee "$root/bench/results/chunk_audio.txt"
