#!/usr/bin/env bash
# Makes the Debian package of the build in $1 (cpack) and checks it: the
# files, a dependency that any of the browsers the client finds satisfies,
# and lintian with no errors (its warnings are listed in docs/linux.md).
set -euo pipefail
build="$1"
for tool in cpack dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; exit 1; }
deb="$(ls "$scratch"/quilmar_*_amd64.deb)"
status=0
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
case ", $depends," in
  *", chromium | google-chrome-stable | microsoft-edge-stable | brave-browser,"*) ;;
  *) echo "the package does not accept every browser"; status=1 ;;
esac
contents="$(dpkg-deb -c "$deb")"
for file in ./usr/bin/quilmar ./usr/share/metainfo/xyz.quilmar.client.metainfo.xml \
            ./usr/share/applications/xyz.quilmar.client.desktop; do
  grep -q " $file\$" <<<"$contents" || { echo "not in the package: $file"; status=1; }
done
# Errors fail; warnings and the rest are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || { echo "lintian found errors"; status=1; }
exit "$status"
