#!/usr/bin/env bash
# CTest's emulator for the Windows build: runs a test program with Wine,
# but only inside what scripts/with-wine.sh sets up (a Wine prefix made for
# the run and an X display). Without them Wine would make a prefix in the
# user's home or wait for a display, and the test would hang until CTest's
# timeout; it fails at once instead and says how to run it.
set -u
wine="$1"
shift
if [ -z "${DISPLAY:-}" ] || [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "no X display or Wine prefix: run the Windows tests as" \
    "scripts/with-wine.sh ctest --test-dir build/windows" >&2
  exit 1
fi
exec "$wine" "$@"
