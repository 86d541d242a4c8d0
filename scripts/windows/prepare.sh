#!/usr/bin/env bash
# Makes ready what the Windows build needs, outside the clone, and prints the folders to hand to
# CMake as TOMELOOM_WIN_PREFIXES: the cross-built dependencies (from the cache once built), Qt for
# Windows (unpacked once from the SDK tarball) and OpenCC with its dictionaries (a cache of its
# own).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache_root=${TOMELOOM_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tomeloom-win}
src=$(cd "$here/../.." && pwd)
# The SDK lies beside the clone (../shared/winsdk); a worktree sits one level deeper; a clone made
# elsewhere (a CI's scratch folder) finds it where the workplace keeps it.
sdk=${TOMELOOM_WIN_QT_SDK:-}
if [[ -z $sdk ]]; then
  for candidate in "$src/../shared/winsdk" "$src/../../shared/winsdk" /work/shared/winsdk; do
    if [[ -f $candidate/qt5-5.15.8-mingw64-posix.tar.xz ]]; then
      sdk=$candidate/qt5-5.15.8-mingw64-posix.tar.xz
      break
    fi
  done
  [[ -n $sdk ]] || { echo "prepare: Qt for Windows not found; set TOMELOOM_WIN_QT_SDK" >&2; exit 1; }
fi

deps=$(bash "$here/build-deps.sh" | tail -1)
opencc=$(bash "$here/build-opencc.sh" | tail -1)

qt_tarball=$(realpath "$sdk")
qt_dir=$cache_root/qt-$(sha256sum "$qt_tarball" | cut -c1-16)
if [[ ! -f $qt_dir/.done ]]; then
  echo "prepare: unpacking Qt for Windows from $qt_tarball" >&2
  rm -rf "$qt_dir" && mkdir -p "$qt_dir"
  tar xJf "$qt_tarball" -C "$qt_dir"
  touch "$qt_dir/.done"
fi
echo "$deps;$qt_dir/qt5;$opencc"
