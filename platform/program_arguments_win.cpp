/*
 * Splits the process's own command line into UTF-16 arguments and converts each to UTF-8. A failed
 * split gives an empty list, without even the program's name.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/program_arguments.h"

namespace platform {
namespace {

std::string narrow(const wchar_t* wide) {
    // Given -1 as input length, the count includes the terminating zero: 1 means an empty string,
    // 0 a failure.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.pop_back();  // the terminating zero
    return utf8;
}

}  // namespace

std::vector<std::string> utf8Arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!wide)
        return arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

}  // namespace platform
