#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace platform {

namespace {

// Whether the stream already goes somewhere: a file, a pipe or a console given by the parent.
bool hasHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void useParentConsole() {
    const bool out = hasHandle(STD_OUTPUT_HANDLE);
    const bool err = hasHandle(STD_ERROR_HANDLE);
    if (out && err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The program writes UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    FILE* ignored = nullptr;
    if (!out)
        freopen_s(&ignored, "CONOUT$", "w", stdout);
    if (!err)
        freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace platform
