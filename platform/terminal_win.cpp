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
    return FALSE;
}

// A handle the parent gave (a file, a pipe, a console) stays where it points.
bool redirected(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool standardOutputIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

const std::atomic<bool>& watchInterrupt() {
    ::SetConsoleCtrlHandler(onControl, TRUE);
    return interrupted;
}

void useParentConsole() {
    const bool outputRedirected = redirected(STD_OUTPUT_HANDLE);
    const bool errorRedirected = redirected(STD_ERROR_HANDLE);
    if ((!outputRedirected || !errorRedirected) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!outputRedirected && std::freopen("CONOUT$", "w", stdout) == nullptr)
            return;
        if (!errorRedirected && std::freopen("CONOUT$", "w", stderr) == nullptr)
            return;
    }
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace platform
