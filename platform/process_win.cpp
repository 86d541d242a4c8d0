#include <windows.h>

#include "platform/process.h"
#include "platform/win_text.h"

namespace platform {

std::filesystem::path ownExecutable() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error) {
    const std::wstring program = ownExecutable().wstring();
    std::wstring commandLine = quoteArgument(program);
    for (const auto& arg : args)
        commandLine += L' ' + quoteArgument(widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        if (error)
            *error = lastErrorText();
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    return ChildProcess(reinterpret_cast<long long>(info.hProcess));
}

int waitForProcess(const ChildProcess& child) {
    HANDLE process = reinterpret_cast<HANDLE>(child.id());
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

void reapFinished(std::vector<ChildProcess>& children) {
    std::erase_if(children, [](const ChildProcess& child) {
        HANDLE process = reinterpret_cast<HANDLE>(child.id());
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(process);
        return true;
    });
}

}  // namespace platform
