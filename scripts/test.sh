#!/usr/bin/env bash
# Builds and runs every test: the GCC debug build, the clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows cross
# build under Wine (with a fresh Wine prefix and a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

for preset in dev asan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

echo "=== windows (Wine) ==="
cmake --preset windows >/dev/null
cmake --build --preset windows
scripts/with-wine.sh ctest --preset windows
