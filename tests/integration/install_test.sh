#!/usr/bin/env bash
# `cmake --install` puts the binary, its resources, the desktop entry and the
# icons where a Linux desktop finds them.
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
[[ -d "$prefix/share/tavimor-ai" ]] || { echo "FAIL: no resource folder" >&2; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$prefix/share/applications/com.tavimor.ai.desktop"; fi
grep -q '^Exec=tavimor-ai$' "$prefix/share/applications/com.tavimor.ai.desktop"
grep -q '^Icon=com.tavimor.ai$' "$prefix/share/applications/com.tavimor.ai.desktop"
echo "install test passed"
