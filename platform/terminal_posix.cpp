#include <signal.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {
namespace {

std::atomic<bool> interrupted{false};

void onInterrupt(int) {
    interrupted = true;
}

}  // namespace

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

const std::atomic<bool>& watchInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes go on; only waits that must see the flag break off.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    // A service manager, `timeout` or a closing session asks with SIGTERM: the download is
    // cancelled as with Ctrl+C, so its chapters are kept and its record written.
    ::sigaction(SIGTERM, &action, nullptr);
    return interrupted;
}

}  // namespace platform
