#pragma once
// Text helpers of the Windows implementations: UTF-8 to UTF-16, command-line quoting (see
// command_line.h) and the last error's text.
#include <windows.h>

#include <string>

#include "platform/command_line.h"

namespace platform {

inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

inline std::string lastErrorText() {
    return "Windows error " + std::to_string(GetLastError());
}

}  // namespace platform
