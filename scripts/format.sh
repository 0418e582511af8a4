#!/usr/bin/env bash
# Lays out the C++ sources by the tree's .clang-format.
#   format.sh          rewrites every tracked .cpp and .h in place
#   format.sh --check  changes nothing; lists the files that differ and fails when any does
# Without clang-format on the machine the check says so and exits 77, which the test runner
# reads as skipped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format.sh: clang-format is not installed" >&2
  exit 77
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
if [ "${1:-}" != "--check" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format -i --style=file
  exit 0
fi
# One clang-format per file, many at once: each names a file it would change.
differing=$(printf '%s\0' "${files[@]}" \
  | xargs -0 -P "$(nproc)" -n 16 sh -c \
      'for f; do clang-format --style=file "$f" | cmp -s - "$f" || echo "not laid out by .clang-format: $f (run scripts/format.sh)"; done' sh \
  | sort)
if [ -n "$differing" ]; then
  echo "$differing"
  exit 1
fi
