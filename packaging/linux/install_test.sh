#!/usr/bin/env bash
# Installs the build in $1 into a scratch folder and checks that the
# program, its desktop entry and every icon size land where desktops look.
set -euo pipefail
build="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix /usr >/dev/null
expected=(
  usr/bin/quilmar
  usr/share/applications/xyz.quilmar.client.desktop
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/xyz.quilmar.client.png")
done
status=0
for file in "${expected[@]}"; do
  if [ ! -s "$scratch/$file" ]; then
    echo "missing: /$file"
    status=1
  fi
done
[ -x "$scratch/usr/bin/quilmar" ] || { echo "not executable: /usr/bin/quilmar"; status=1; }
grep -qx 'Exec=quilmar' "$scratch/usr/share/applications/xyz.quilmar.client.desktop" ||
  { echo "the desktop entry does not start quilmar"; status=1; }
grep -qx 'Icon=xyz.quilmar.client' "$scratch/usr/share/applications/xyz.quilmar.client.desktop" ||
  { echo "the desktop entry names another icon"; status=1; }
[ "$status" -eq 0 ] && echo "installed: ${#expected[@]} files"
exit "$status"
