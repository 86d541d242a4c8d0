#!/usr/bin/env bash
# Compiles the Windows implementations of the platform layer (those that need no Qt) with
# mingw-w64: the program targets Windows, and this keeps that code compiling on a Linux CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for file in process_win file_attributes_win message_box_win text_editor_win file_attributes message_box; do
  x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE \
    -I"$src" -c "$src/platform/$file.cpp" -o "$out/$file.o"
done
echo "check-windows-platform: compiled"
