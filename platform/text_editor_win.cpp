#include <windows.h>

#include "platform/text_editor.h"
#include "platform/win_text.h"

namespace platform {

bool runTextEditor(const std::filesystem::path& file, std::string* error) {
    // notepad with the path as its one argument, no command shell in between.
    std::wstring commandLine = L"notepad " + quoteArgument(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        if (error)
            *error = lastErrorText();
        return false;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return true;
}

}  // namespace platform
