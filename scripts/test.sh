#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test through CTest. Extra arguments go to ctest (for example: -L devices, -R tst_logstore).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${FERROW_TEST_BUILD_DIR:-$here/build-test}"
# FERROW_JOBS caps build and test parallelism (several builds sharing one machine).
jobs="${FERROW_JOBS:-$(nproc)}"
# FERROW_TEST_TIME_FACTOR stretches every limit the tests put on a wait, and CTest's limit on each
# test program. Unless given it follows the machine's load: the load average per core, rounded
# up, at least 1 (a quiet machine: 1; eight cores at load 40: 5).
if [ -z "${FERROW_TEST_TIME_FACTOR:-}" ]; then
  FERROW_TEST_TIME_FACTOR="$(awk -v cores="$(nproc)" '{ f = int(($1 + cores - 0.01) / cores); print (f < 1 ? 1 : f) }' /proc/loadavg)"
fi
export FERROW_TEST_TIME_FACTOR
# In CI (CI=true) a compiler warning fails the build; FERROW_WERROR=ON or OFF says so elsewhere.
if [ -z "${FERROW_WERROR:-}" ]; then
  if [ "${CI:-}" = true ]; then FERROW_WERROR=ON; else FERROW_WERROR=OFF; fi
fi
mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFERROW_SANITIZE=ON -DFERROW_BUILD_TESTS=ON \
  "-DFERROW_WERROR=$FERROW_WERROR" "-DFERROW_TEST_TIME_FACTOR=$FERROW_TEST_TIME_FACTOR" > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
cd "$build"
echo "Test time factor: $FERROW_TEST_TIME_FACTOR (FERROW_TEST_TIME_FACTOR)"
ctest --output-on-failure -j "$jobs" "$@"
