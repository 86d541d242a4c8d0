/*
 * Turns console interrupts into a flag, atomic because Windows runs the handler on a separate
 * thread.
 */
#include <windows.h>

#include <io.h>
#include <cstdio>

#include "platform/terminal.h"

namespace platform {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI onControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = true;
        return TRUE;
    }
    // Other events, such as the console closing, go on to the next handler.
    return FALSE;
}

}  // namespace

bool standardOutputIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

const std::atomic<bool>& watchInterrupt() {
    ::SetConsoleCtrlHandler(onControl, TRUE);
    return interrupted;
}

}  // namespace platform
