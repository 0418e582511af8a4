#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it from the build tree.
# On a machine without a display it runs on Qt's offscreen platform.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${FERROW_BUILD_DIR:-$here/build}"
# FERROW_JOBS caps the build's parallelism (several builds sharing one machine), as in test.sh.
jobs="${FERROW_JOBS:-$(nproc)}"
mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERROW_BUILD_TESTS=OFF > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$build/bundle/bin/VelotideExpress" "$@"
