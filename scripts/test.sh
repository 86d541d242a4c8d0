#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through CTest.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bash "$src/scripts/install-deps.sh" test
cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOMELOOM_BUILD_TESTS=ON >/dev/null
cmake --build "$src/build" -j"$(nproc)"
ctest --test-dir "$src/build" --output-on-failure -j"$(nproc)" --timeout 600
