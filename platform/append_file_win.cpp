/*
 * Appends through a handle opened for this call alone, looping over short writes and turning a
 * failed call into a message.
 */
#include <windows.h>

#include "platform/append_file.h"
#include "platform/win_text.h"

namespace platform {

// The share flags let other processes keep the file open for reading, writing or deleting
// meanwhile.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error)
            *error = lastErrorText();
        return false;
    }
    bool ok = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        // Zero bytes written counts as failure, since the loop would otherwise never advance. The
        // error text is taken before CloseHandle can replace the last error.
        if (!WriteFile(file, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &n,
                       nullptr) ||
            n == 0) {
            if (error)
                *error = lastErrorText();
            ok = false;
            break;
        }
        written += n;
    }
    CloseHandle(file);
    return ok;
}

}  // namespace platform
