#!/usr/bin/env bash
# Smoke run of the packaged Windows program: the zip unzipped to a scratch folder, its tomeloom.exe
# started under Wine (a fresh WINEPREFIX, nothing else on Wine's search path) on an Xvfb desktop,
# and driven with xdotool through a search and a download against the fake sites, then closed. The
# catalogue's host names resolve to loopback inside a network namespace of this run (its hosts
# file, which `ip netns exec` puts in place); the program has no code path for tests.
#
#   smoke.sh [--scale PERCENT] [ZIP]
#     PERCENT: the screen's scale that Windows would be set to (100, the default; 125, 150, 175,
#       200, ...): Wine's DPI, which the program reads as a Windows program does, is set to it in
#       the fresh prefix, and the driver scales the layout's points, the window's size and the
#       screen by it.
#     ZIP: default dist/tomeloom-<version>-win64.zip, made by package.sh.
#
# The screenshots (search.png; failure.png when the run failed) are kept in
# build-win/smoke-<PERCENT>/.
# The driver and the fake-site server are Linux programs of the Linux tree (build/), built here
# when missing. Exit status 77: skipped, with the reason on standard output.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
wine=${TOMELOOM_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver

fail() { echo "windows-smoke: $*" >&2; exit 1; }
skip() { echo "windows-smoke: skipped: $*"; exit 77; }
scale=100
if [ "${1:-}" = --scale ]; then
  scale=${2:-}
  shift 2 || true
fi
# Windows offers its scales in steps of 25 %, each a whole number of DPI (96 at 100 %).
[[ $scale =~ ^[0-9]+$ ]] && ((scale >= 100 && scale <= 400 && scale % 25 == 0)) \
  || fail "--scale takes a per cent from 100 to 400 in steps of 25, not '$scale'"
dpi=$((96 * scale / 100))
shots=$src/build-win/smoke-$scale

[ "$(id -u)" = 0 ] || skip "needs root for its network namespace (ip netns)"
for tool in ip openssl unzip Xvfb openbox xdotool xwininfo import "$wine"; do
  command -v "$tool" >/dev/null || fail "needs '$tool', which is not installed"
done

version=$(sed -n 's/^project(Tomeloom VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=$(realpath "${1:-dist/tomeloom-$version-win64.zip}")
[ -f "$zip" ] || fail "no $zip: make it with 'bash scripts/windows/package.sh'"

start=$SECONDS
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOMELOOM_BUILD_TESTS=ON >/dev/null
fi
cmake --build build -j"${TOMELOOM_JOBS:-$(nproc)}" --target windows_smoke_driver fakesite_server \
  >/dev/null
driver=$src/build/tests/e2e/windows_smoke_driver
fakesite=$src/build/tests/fakesite/fakesite_server
echo "windows-smoke: driver and fake sites ready in $((SECONDS - start)) s"

ns="tomeloom-smoke-$$"
work=$(mktemp -d /tmp/tomeloom-smoke.XXXXXX)
chmod 755 "$work"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  mkdir -p "$shots"
  find "$work" -maxdepth 1 -name '*.png' -exec cp {} "$shots/" \;
  if ip netns pids "$ns" >/dev/null 2>&1; then
    ip netns pids "$ns" | xargs -r kill -9 2>/dev/null || true
  fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
  if [ -n "${KEEP_SMOKE:-}" ]; then echo "windows-smoke: kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
rm -rf "$shots"

unzip -q "$zip" -d "$work/app"
exe=$(find "$work/app" -maxdepth 2 -name tomeloom.exe -print -quit)
[ -n "$exe" ] || fail "the zip holds no tomeloom.exe"
# The window starts its dispatcher and jobs from the worker beside it.
[ -f "$(dirname "$exe")/tomeloom-worker.exe" ] || fail "the zip holds no tomeloom-worker.exe"
# The program as the driver starts it; only what the zip holds is on Wine's search path.
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine" "$exe" >"$work/tomeloom"
chmod 755 "$work/tomeloom"

ip netns add "$ns" || fail "cannot create a network namespace"
ip -n "$ns" link set lo up
mapfile -t hosts < <("$driver" --print-hosts)
((${#hosts[@]} > 0)) || fail "the driver names no hosts"
mkdir -p "/etc/netns/$ns"
{ echo "127.0.0.1 localhost"; for h in "${hosts[@]}"; do echo "127.0.0.1 $h"; done; } \
  >"/etc/netns/$ns/hosts"
# The fake sites serve HTTPS too; the run goes over plain HTTP, so nobody has to trust this one.
san=$(printf 'DNS:%s,' "${hosts[@]}")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=${hosts[0]}" \
  -addext "subjectAltName=${san%,}" -keyout "$work/site.key" -out "$work/site.pem" 2>/dev/null

in_ns() {
  ip netns exec "$ns" env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
    WINEPREFIX="$WINEPREFIX" WINEDEBUG="$WINEDEBUG" WINEDLLOVERRIDES="$WINEDLLOVERRIDES" "$@"
}

start=$SECONDS
mkdir -p "$WINEPREFIX" "$work/home"
# One Wine server for the whole run, persistent before wineboot starts one that would end with it.
# It makes the sockets of every Windows program, so it must live in the namespace, where the
# catalogue's hosts are.
in_ns "$wineserver" -p
in_ns "$wine" wineboot --init >/dev/null 2>&1 || true
# The scale a Windows user sets is the system's DPI, which Wine keeps where Windows does; every
# Wine process reads it when it starts.
in_ns "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >/dev/null 2>&1 || fail "cannot set Wine's DPI to $dpi"
# The prefix's own processes (its desktop above all) came up without a display; they start again,
# on the run's display, with the program.
in_ns "$wineserver" -k
in_ns "$wineserver" -p
echo "windows-smoke: fresh Wine prefix at $scale % ($dpi DPI) in $((SECONDS - start)) s"

start=$SECONDS
in_ns E2E_WORK="$work" E2E_SCALE="$scale" E2E_TOMELOOM="$work/tomeloom" E2E_WINDOWS_EXE="$exe" \
  E2E_FAKESITE="$fakesite" E2E_CERT="$work/site.pem" E2E_KEY="$work/site.key" \
  "$driver" --gtest_color=no
echo "windows-smoke: the program's run under Wine in $((SECONDS - start)) s"
