#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tomeloom in the current folder (where it keeps its
# log, history and novels).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bash "$src/scripts/install-deps.sh" run
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOMELOOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$src/build" -j"$(nproc)" --target tomeloom
exec "$src/build/app/tomeloom" "$@"
