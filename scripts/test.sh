#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test through CTest. Extra arguments go to ctest (for example: -L devices, -R tst_logstore).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${FERROW_TEST_BUILD_DIR:-$here/build-test}"
# FERROW_JOBS caps build and test parallelism (several builds sharing one machine).
jobs="${FERROW_JOBS:-$(nproc)}"
mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON -DFERROW_BUILD_TESTS=ON > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
