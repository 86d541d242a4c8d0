#!/usr/bin/env bash
# Builds the Windows tree (libraries from their cache) and runs its tests under Wine in a fresh
# Wine prefix, leaving out those listed in wine-excluded-tests.txt.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
cd "$src"
jobs=${TOMELOOM_JOBS:-$(nproc)}

prefixes=$(bash scripts/windows/prepare.sh | tail -1)
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tomeloom-wine-XXXXXX")
export WINEPREFIX
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

start=$SECONDS
# One Wine server for the whole run, ready before the first test: a prefix made by several
# programs at once is made badly.
# The server is made persistent before wineboot starts one that would end with it.
/usr/lib/wine/wineserver -p
bash scripts/windows/wine-run.sh "$prefixes" wineboot --init >/dev/null 2>&1 || true
# The desktop held for the whole run, so that no test starts its process (desktop-keeper.c).
keeper=$WINEPREFIX/desktop-keeper.exe
x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -municode -mwindows scripts/windows/desktop-keeper.c \
  -o "$keeper"
bash scripts/windows/wine-run.sh "$prefixes" "$keeper" "Z:${WINEPREFIX//\//\\}\\desktop-held" \
  </dev/null >/dev/null 2>&1 &
for _ in $(seq 600); do
  [[ -e $WINEPREFIX/desktop-held ]] && break
  sleep 0.1
done
[[ -e $WINEPREFIX/desktop-held ]] || { echo "windows-test: Wine's desktop did not come up" >&2; exit 1; }
echo "windows-test: fresh Wine prefix in $((SECONDS - start)) s"

start=$SECONDS
cmake --preset windows -DTOMELOOM_WIN_PREFIXES="$prefixes" >/dev/null
cmake --build build-win -j"$jobs"
echo "windows-test: Windows tree built in $((SECONDS - start)) s"

excluded=$(grep -v '^#' scripts/windows/wine-excluded-tests.txt | grep . | paste -sd'|')
# Tests that judge when requests reach a site (a pace, nothing sent before a Retry-After ends)
# run after the others, one at a time: every process under Wine goes through the one Wine server,
# and beside a dozen other tests a request already on its way can reach the fake site later than
# any client could have read the refusal, which those tests would take for the program's fault.
# The search's further pages answered by a reset go with them: beside the others, Wine now and
# then lets the job wait out its time-out instead of seeing the reset (three runs of four in CI;
# none in 38 runs of their own, ten at a time among them).
timed='^(Limits/HostileSite|CrawlPace|SourcesAtWork)\.|^Faults/SearchFaults\..*/Further(Refused|Reset)'
start=$SECONDS
# A test that waits for a user (a native box) must not hold up the run for good. Under load Wine
# now and then fails to start a program at all (no line of output, ended within 0.1 s); a test
# that fails is run again, up to three tries, and the CTest output names every one that needed it.
ctest --test-dir build-win --output-on-failure -j"$jobs" --timeout 300 --repeat until-pass:3 \
  -E "${excluded:+$excluded|}$timed"
ctest --test-dir build-win --output-on-failure -j1 --timeout 300 --repeat until-pass:3 \
  -R "$timed" ${excluded:+-E "$excluded"}
echo "windows-test: tests under Wine in $((SECONDS - start)) s"
