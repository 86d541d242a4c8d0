/*
 * Tells whether the standard streams are consoles, reads a line without echo and turns Ctrl+C and
 * Ctrl+Break into a flag. The flag is the only shared state: the control handler sets it, callers
 * watch it through the reference from watchInterrupt(), and nothing here clears it.
 */
#include <windows.h>

#include <io.h>
#include <cstdio>

#include "platform/terminal.h"

namespace platform {
namespace {

std::atomic<bool> interrupted{false};

// Windows runs this on a thread of its own, hence the atomic flag. TRUE stops the default handler,
// which would end the process; other events are passed on to it.
BOOL WINAPI onControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = true;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool standardOutputIsTerminal() {
    return ::_isatty(::_fileno(stdout)) != 0;
}

bool standardInputIsTerminal() {
    return ::_isatty(::_fileno(stdin)) != 0;
}

std::optional<std::string> readSecretLine(const std::string& prompt) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // This fails when the input is a file or a pipe: there is no echo to turn off, and the bytes
    // are taken as they are.
    if (!::GetConsoleMode(input, &mode)) {
        std::string line;
        int c = 0;
        bool got = false;
        while ((c = std::fgetc(stdin)) != EOF) {
            got = true;
            if (c == '\n')
                break;
            line.push_back(static_cast<char>(c));
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A lone line end sets `got`, so an empty line gives an empty string and only an input
        // already at its end gives nothing.
        return got ? std::optional<std::string>(line) : std::nullopt;
    }
    ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring wide;
    wchar_t c = 0;
    DWORD read = 0;
    bool got = false;
    while (::ReadConsoleW(input, &c, 1, &read, nullptr) && read == 1) {
        got = true;
        if (c == L'\n')
            break;
        if (c != L'\r')
            wide.push_back(c);
    }
    ::SetConsoleMode(input, mode);
    // With echo off the user's Enter moves no cursor, so the line is ended here.
    std::fputs("\n", stderr);
    if (!got)
        return std::nullopt;
    std::string line;
    if (!wide.empty()) {
        // Converted as a whole, since a character outside the basic plane arrives as two units
        // that mean nothing apart.
        const int length = ::WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        line.resize(static_cast<std::size_t>(length));
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), line.data(),
                              length, nullptr, nullptr);
    }
    return line;
}

const std::atomic<bool>& watchInterrupt() {
    ::SetConsoleCtrlHandler(onControl, TRUE);
    return interrupted;
}

}  // namespace platform
