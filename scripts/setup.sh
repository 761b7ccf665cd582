#!/usr/bin/env bash
# Installs everything the build, the app and the tests need on Debian 12:
# Debian packages (only the missing ones), the front end's npm packages from
# package-lock.json, and the build-local dependencies (scripts/deps/).
# Idempotent and quick when everything is in place.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libpulse-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev brotli libsndfile1-dev libfmt-dev
  libgmime-3.0-dev liburiparser-dev libhttp-parser-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (fuzz/): clang with libFuzzer and the sanitizer runtimes, and
  # llvm-symbolizer for readable reports
  clang-14 libclang-rt-14-dev llvm-14
  # run time (the emoji font draws the emoji that summaries carry: the
  # built-in customer-meeting prompt asks for them)
  ffmpeg pulseaudio pulseaudio-utils gnome-keyring dbus dbus-x11 pavucontrol fonts-noto-color-emoji
  # tests
  xvfb xauth x11-utils xdotool imagemagick sox espeak-ng chromium
  python3-aiosmtpd libsecret-tools libcpp-httplib-dev fonts-dejavu-core
  openssl libglib2.0-bin desktop-file-utils libx11-dev webkit2gtk-driver
  # the second sound server of the tests (TAVIMOR_SOUND_SERVER=pipewire)
  pipewire wireplumber pipewire-pulse
)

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
