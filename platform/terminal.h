#pragma once
// What the command line needs of the terminal it runs in.
#include <atomic>

namespace platform {

// Whether standard output goes to a terminal (a console on Windows), not a file or a pipe.
bool standardOutputIsTerminal();

// From the first call on, Ctrl+C (and SIGTERM on POSIX systems, Ctrl+Break on Windows) no longer
// ends the process: it sets the flag returned, which the caller watches.
const std::atomic<bool>& watchInterrupt();

}  // namespace platform
