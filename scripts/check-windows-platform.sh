#!/usr/bin/env bash
# Compiles the Windows implementations of the platform layer (those that need no Qt) with
# mingw-w64: the program targets Windows, and this keeps that code compiling on a Linux CI.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for file in process_win file_attributes_win message_box_win text_editor_win append_file_win \
  program_arguments_win console_win command_line file_attributes message_box file_sync_win \
  terminal_win display_win; do
  x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE \
    -I"$src" -c "$src/platform/$file.cpp" -o "$out/$file.o"
done
# Linking a program that calls every facility catches a declaration left without its definition.
cat > "$out/use_all.cpp" <<'CPP'
#include "platform/append_file.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/program_arguments.h"
#include "platform/file_attributes.h"
#include "platform/file_sync.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text_editor.h"
int main() {
    auto child = platform::startOwnProcess({"x"}, nullptr, platform::ChildInput::Pipe);
    if (child) {
        platform::sendInput(*child, "{}\n", true);
        platform::sendInput(*child, "cancel\n");
        std::vector<platform::ChildProcess> all{*child};
        platform::reapFinished(all);
        (void)platform::hasEnded(*child);
        platform::waitForProcess(*child);
    }
    std::string line;
    platform::readInputLine(line);
    platform::setFileAttribute("history.dat", platform::FileAttribute::Hidden);
    platform::showMessageBox("a", "b", platform::MessageBoxIcon::Warning);
    platform::runTextEditor("a.txt");
    platform::appendToFile("a.log", "line\r\n");
    platform::syncFile(0);
    const auto arguments = platform::utf8Arguments(0, nullptr);
    const auto quoted = platform::quoteArgument(L"a b");
    platform::useParentConsole();
    (void)platform::standardOutputIsTerminal();
    (void)platform::watchInterrupt();
    (void)platform::hasDisplay(arguments);
    return platform::ownExecutable().empty();
}
CPP
x86_64-w64-mingw32-g++-posix -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -I"$src" \
  "$out/use_all.cpp" "$out"/*.o -o "$out/use_all.exe" -static -lshell32
echo "check-windows-platform: compiled and linked"
