#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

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

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> readSecretLine(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios before{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
    if (terminal) {
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    bool got = false;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        got = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!got)
        return std::nullopt;
    return line;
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
