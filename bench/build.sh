# Sourced by the benchmark scripts: sets $root and $build (build/dev, or
# $TAVIMOR_BUILD_DIR), configures that tree when it has not been, and builds
# the targets given as arguments.
#   usage: source bench/build.sh TARGET...
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TAVIMOR_BUILD_DIR:-$root/build/dev}"
if [[ ! -f "$build/build.ninja" ]]; then
  if [[ -n "${TAVIMOR_BUILD_DIR:-}" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  else
    (cd "$root" && cmake --preset dev >/dev/null)
  fi
fi
cmake --build "$build" --target "$@" >/dev/null
mkdir -p "$root/bench/results"
