#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running (`run`, the default) or also testing
# (`test`) Tomeloom need, and only those that are missing, so running it again costs nothing.
# Run as root.
set -euo pipefail

# `run`: what building and running the program on Linux needs. `test` adds the tests' tools, the
# Windows cross-build (mingw-w64, Wine, the tools that unpack Debian's source packages) and clang
# for the fuzz targets. `bench` adds the reference crawl framework the benchmarks race (which they
# also install themselves when they run as root).
what=${1:-run}
packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
  libxml2-dev libsqlite3-dev libcurl4-openssl-dev libzmq3-dev cppzmq-dev nlohmann-json3-dev
  libzip-dev libopencc-dev libopencc-data
  zlib1g-dev libbrotli-dev
  fonts-noto-cjk xdg-utils
)
case $what in
  run) ;;
  test)
    packages+=(
      libgtest-dev googletest libcpp-httplib-dev libssl-dev
      xvfb xauth xdotool x11-utils openbox imagemagick iproute2 openssl ca-certificates
      g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 ninja-build dpkg-dev perl xz-utils zip
      tcl ccache epubcheck
      clang libclang-rt-14-dev
    )
    # npm fetches OpenCC's source for the Windows build; a Node.js that brings its own npm (as
    # NodeSource's does) serves as well, and Debian's npm would conflict with it.
    command -v npm >/dev/null || packages+=(npm)
    ;;
  bench)
    packages+=(python3-scrapy)
    ;;
  *)
    echo "usage: install-deps.sh [run|test|bench]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
