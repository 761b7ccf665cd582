#!/usr/bin/env bash
# Installs what a command of this project needs on Debian 12 (only what is
# missing; idempotent and quick when everything is in place):
#   scripts/setup.sh app    building and running the app (scripts/run.sh):
#                           the compiler and build tools, the libraries the
#                           app links, the programs it runs (ffmpeg, pactl,
#                           pavucontrol), Node.js with the front end's npm
#                           packages, ONNX Runtime with the voice-activity
#                           model (scripts/deps/)
#   scripts/setup.sh test   all of "app", and what the tests, the sanitizers
#                           and the fuzz targets need (scripts/test.sh): test
#                           libraries, clang with libFuzzer, the private test
#                           services (Xvfb, PulseAudio, gnome-keyring, D-Bus),
#                           WebKitWebDriver, Chromium, aiosmtpd, sox, espeak-ng
#   scripts/setup.sh        the same as "test" (a developer's machine)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
set_name="${1:-test}"

# Building the app and running it. The sound server and the Secret Service
# are the desktop's own (PulseAudio or PipeWire's PulseAudio server,
# gnome-keyring or KWallet), so they are not installed here.
app_packages=(
  # build
  build-essential cmake ninja-build pkg-config ca-certificates brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libpulse-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev libsndfile1-dev
  libgmime-3.0-dev liburiparser-dev libhttp-parser-dev
  # run time: ffmpeg cuts and converts, pactl (pulseaudio-utils) builds the
  # aggregate device, pavucontrol is the sound settings the recorder opens;
  # the emoji font draws the emoji that summaries carry (the built-in
  # customer-meeting prompt asks for them)
  ffmpeg pulseaudio-utils pavucontrol fonts-noto-color-emoji
)
# The tests and their private services, the sanitizers' symbolizer and the
# fuzz targets.
test_packages=(
  libgtest-dev libgmock-dev libcpp-httplib-dev libx11-dev
  # fuzzing (fuzz/): clang with libFuzzer and the sanitizer runtimes, and
  # llvm-symbolizer for readable reports
  clang-14 libclang-rt-14-dev llvm-14
  # the services of scripts/with-services.sh
  xvfb xauth x11-utils pulseaudio gnome-keyring dbus dbus-x11
  # the tools the tests drive and check with
  xdotool imagemagick sox espeak-ng chromium webkit2gtk-driver python3-aiosmtpd
  libsecret-tools fonts-dejavu-core openssl libglib2.0-bin desktop-file-utils
  # the second sound server of the tests (TAVIMOR_SOUND_SERVER=pipewire)
  pipewire wireplumber pipewire-pulse
)

case "$set_name" in
  app) packages=("${app_packages[@]}") ;;
  test) packages=("${app_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [app|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm: any installed build serves (the machine may carry its own).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Build-local dependencies that Debian 12 does not carry.
for dep in "$here"/deps/*.sh; do
  [[ -e "$dep" ]] || continue
  bash "$dep"
done

# The front end's packages, exactly as locked.
if [[ -f "$root/frontend/package-lock.json" ]]; then
  stamp="$root/frontend/node_modules/.lock-stamp"
  if [[ ! -f "$stamp" ]] || ! cmp -s "$root/frontend/package-lock.json" "$stamp"; then
    (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$root/frontend/package-lock.json" "$stamp"
  fi
fi
