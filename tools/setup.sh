#!/usr/bin/env bash
# setup.sh [run|test]: installs what Dravo needs on a Debian 12 machine,
# skipping what is already there and asking nothing.
#   run   what building and running the program needs (tools/start.sh)
#   test  that and what the tests and benchmarks need on top (tools/test.sh);
#         the default
set -euo pipefail
part=${1:-test}
case $part in run|test) ;; *) echo "usage: setup.sh [run|test]" >&2; exit 2;; esac

run_packages=(
  # Building the program: the i686 cross compiler and resource compiler,
  # the zlib it links statically, the build tools.
  cmake make g++-mingw-w64-i686 libz-mingw-w64-dev
  # Running it: 32-bit Wine (its prefix is win32, so no wine64), the
  # fonts its menus and caption buttons need, the code page 932 locale.
  wine wine32:i386 fonts-vlgothic fonts-wine locales
  # tools/start.py: xdpyinfo tells whether a display answers; with none, the
  # demo runs on Xvfb, presses Ctrl+S with xdotool, finds the desktop window
  # with python3-xlib and takes its screenshot with ImageMagick's import.
  python3 x11-utils xvfb xdotool python3-xlib imagemagick
)
test_packages=(
  # The native tree: unit tests, benchmarks (GTest's CMake files name the
  # gmock library too) and the fuzz targets (clang's libFuzzer and ASan).
  g++ zlib1g-dev libpng-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  # Tests: the PNG checker of the encoder's tests, a window manager and the
  # X clipboard tool of some end-to-end tests.
  pngcheck openbox xclip
  # The colour benchmark only: its peer, its readers and its pictures.
  libimagequant-dev libjpeg-dev mate-backgrounds desktop-base
)
packages=("${run_packages[@]}")
[ "$part" = test ] && packages+=("${test_packages[@]}")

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
