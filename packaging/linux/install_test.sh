#!/usr/bin/env bash
# Installs the build in $1 into a scratch folder and checks that the
# program, its desktop entry, its AppStream metadata, its manual page and
# every icon size land where desktops and software centres look, and that
# desktop-file-validate and appstreamcli accept them.
set -euo pipefail
build="$1"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix /usr >/dev/null
expected=(
  usr/bin/quilmar
  usr/share/applications/xyz.quilmar.client.desktop
  usr/share/metainfo/xyz.quilmar.client.metainfo.xml
  usr/share/man/man1/quilmar.1.gz
  usr/share/doc/quilmar/copyright
  usr/share/doc/quilmar/changelog.gz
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
desktop="$scratch/usr/share/applications/xyz.quilmar.client.desktop"
grep -qx 'Exec=quilmar' "$desktop" || { echo "the desktop entry does not start quilmar"; status=1; }
grep -qx 'Icon=xyz.quilmar.client' "$desktop" || { echo "the desktop entry names another icon"; status=1; }
desktop-file-validate "$desktop" || { echo "desktop-file-validate refused the entry"; status=1; }
# The metadata alone, then with the entry and icons it names.
appstreamcli validate --no-net --pedantic "$scratch/usr/share/metainfo/xyz.quilmar.client.metainfo.xml" ||
  { echo "appstreamcli refused the metadata"; status=1; }
appstreamcli validate-tree --no-net "$scratch" ||
  { echo "appstreamcli refused the installed tree"; status=1; }
[ "$status" -eq 0 ] && echo "installed: ${#expected[@]} files"
exit "$status"
