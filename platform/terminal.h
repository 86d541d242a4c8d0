#pragma once
// What the command line needs of the terminal it runs in.
#include <atomic>
#include <optional>
#include <string>

namespace platform {

// Whether standard output goes to a terminal (a console on Windows), not a file or a pipe.
bool standardOutputIsTerminal();
bool standardInputIsTerminal();

// One line typed at the terminal without showing it (a password), without its line end; nothing
// when the input ends first. The prompt goes to standard error.
std::optional<std::string> readSecretLine(const std::string& prompt);

// From the first call on, Ctrl+C (and SIGTERM on POSIX systems, Ctrl+Break on Windows) no longer
// ends the process: it sets the flag returned, which the caller watches.
const std::atomic<bool>& watchInterrupt();

}  // namespace platform
