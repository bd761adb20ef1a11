#!/usr/bin/env bash
# Builds and runs every test: the GCC debug build, the clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the unit tests of the
# shell, the browser host and the engine under ThreadSanitizer, and the
# Windows cross build under Wine (with a fresh Wine prefix and a virtual X
# display).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in dev asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# Only the unit tests whose code has threads of its own: the run loop's
# queue, the poll loop, the engine's readers and responders.
echo "=== tsan (unit tests) ==="
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan

echo "=== windows (Wine) ==="
cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows
