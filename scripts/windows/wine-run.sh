#!/usr/bin/env bash
# Runs a Windows program of the cross-built tree under Wine: the CMake emulator of the Windows
# build, so CTest runs the Windows tests this way. The first argument lists the folders of the
# Windows libraries (TOMELOOM_WIN_PREFIXES, joined with ':' or ';'); their DLLs and the
# compiler's runtime are put on Wine's search path.
#
# WINEPREFIX: the Wine configuration to use; by default one kept under the build's cache. CI gives
# a fresh one each run.
set -euo pipefail
prefixes=$1
shift
wine=${TOMELOOM_WINE:-/usr/lib/wine/wine64}
cache_root=${TOMELOOM_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tomeloom-win}
export WINEPREFIX=${WINEPREFIX:-$cache_root/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

paths=()
IFS=':;' read -r -a folders <<<"$prefixes"
for folder in "${folders[@]}"; do
  if [[ -d $folder/bin ]]; then
    paths+=("Z:${folder//\//\\}\\bin")
  fi
  # Qt's plugins (the offscreen platform above all), wherever the SDK was unpacked.
  if [[ -d $folder/plugins ]]; then
    export QT_PLUGIN_PATH="Z:${folder//\//\\}\\plugins"
  fi
done
for runtime in $(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)") /usr/x86_64-w64-mingw32/lib; do
  paths+=("Z:${runtime//\//\\}")
done
WINEPATH=$(IFS=';' && echo "${paths[*]}")
export WINEPATH
exec "$wine" "$@"
