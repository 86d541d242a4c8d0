#include <windows.h>

#include "platform/text_editor.h"
#include "platform/win_text.h"

namespace platform {

bool runTextEditor(const std::filesystem::path& file, std::string* error) {
    // Notepad from the system folder, named in full: a bare "notepad" would be looked for in the
    // program's and the current folder first, where any file of that name would run instead.
    // The path is its one argument, with no command shell in between.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        if (error)
            *error = lastErrorText();
        return false;
    }
    const std::wstring notepad = std::wstring(system, length) + L"\\notepad.exe";
    std::wstring commandLine = quoteArgument(notepad) + L' ' + quoteArgument(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(notepad.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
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
