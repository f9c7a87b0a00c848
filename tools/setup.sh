#!/usr/bin/env bash
# Installs everything that building, running and testing Dravo needs on a
# Debian 12 machine. Skips what is already there and asks nothing.
set -euo pipefail

packages=(
  cmake g++ make g++-mingw-w64-i686 libz-mingw-w64-dev zlib1g-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pngcheck clang libclang-rt-14-dev
  wine wine32:i386 wine64 xvfb xdotool x11-utils xxd imagemagick locales
  fonts-vlgothic fonts-wine python3-xlib openbox xclip
  # The colour benchmark only: its peer, its readers and its pictures.
  libimagequant-dev libjpeg-dev mate-backgrounds desktop-base
)

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_ dpkg --add-architecture i386
  fi
  sudo_ apt-get update -q
  sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Wine's X tools need a Japanese UTF-8 locale to run in code page 932.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  sudo_ sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | sudo_ tee -a /etc/locale.gen >/dev/null
  sudo_ locale-gen >/dev/null
fi
