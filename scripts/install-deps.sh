#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again:
# packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev
  libicu-dev libbrotli-dev pkg-config
  g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  nodejs chromium openssl
  python3 python3-pefile
  # The X11 shell: Xlib, the X-Resource extension, D-Bus for the desktop
  # portal; its end-to-end tests act on Xvfb with xdotool and ImageMagick,
  # and meet a real window manager (Openbox).
  libx11-dev libxres-dev libdbus-1-dev xdotool imagemagick openbox
  # Packaging: the Windows installer (NSIS, with its 64-bit stub), the Debian
  # package and the checks of the desktop entry, AppStream data and package.
  nsis dpkg-dev desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
