#!/usr/bin/env bash
# `cmake --install` puts the binary, its command library, its resources, the
# desktop entry and the icons where a Linux desktop finds them.
#   usage: install_test.sh BUILD_DIR
set -euo pipefail
prefix="$(mktemp -d /tmp/tavimor-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for f in bin/tavimor-ai share/applications/com.tavimor.ai.desktop \
         share/icons/hicolor/32x32/apps/com.tavimor.ai.png share/icons/hicolor/128x128/apps/com.tavimor.ai.png \
         share/icons/hicolor/256x256/apps/com.tavimor.ai.png; do
  [[ -s "$prefix/$f" ]] || { echo "FAIL: $f was not installed" >&2; exit 1; }
done
[[ -x "$prefix/bin/tavimor-ai" ]] || { echo "FAIL: the binary is not executable" >&2; exit 1; }
# The commands are a library in the program's private folder, with its one
# entry point, and everything it links is found there or on the system.
libdir="$(ls -d "$prefix"/lib*/tavimor-ai 2>/dev/null | head -n 1)"
library="$libdir/libtavimor-ai-commands.so"
[[ -n "$libdir" && -s "$library" ]] || { echo "FAIL: the command library was not installed" >&2; exit 1; }
nm -D --defined-only "$library" | grep -q ' T tavimor_command_library$' ||
  { echo "FAIL: the command library exports no tavimor_command_library" >&2; exit 1; }
if ldd "$library" | grep -q 'not found'; then
  echo "FAIL: the command library misses libraries: $(ldd "$library" | grep 'not found')" >&2
  exit 1
fi
# Without its library the program says so and stops with the fatal status
# once its window is up (it needs a display: the tests run under Xvfb). No
# session bus, so that it runs alone and does not hand over to another
# instance; its window is gone again before the other window tests could see
# it for theirs.
[[ -n "${DISPLAY:-}" ]] || { echo "FAIL: no DISPLAY (run inside scripts/with-services.sh)" >&2; exit 1; }
mkdir -p "$prefix/alone/bin" "$prefix/home"
cp "$prefix/bin/tavimor-ai" "$prefix/alone/bin/"
set +e
answer="$(cd "$prefix" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME \
  HOME="$prefix/home" DBUS_SESSION_BUS_ADDRESS="unix:path=$prefix/no-bus" \
  timeout 60 "$prefix/alone/bin/tavimor-ai" 2>&1)"
status=$?
set -e
if [[ $status -ne 101 || "$answer" != *"cannot load the commands: libtavimor-ai-commands.so"* ]]; then
  echo "FAIL: the program without its command library answered (status $status): $answer" >&2
  exit 1
fi
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$prefix/share/applications/com.tavimor.ai.desktop"; fi
grep -q '^Exec=tavimor-ai$' "$prefix/share/applications/com.tavimor.ai.desktop"
grep -q '^Icon=com.tavimor.ai$' "$prefix/share/applications/com.tavimor.ai.desktop"
echo "install test passed"
