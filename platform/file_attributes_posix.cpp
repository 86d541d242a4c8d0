#include "platform/file_attributes.h"

namespace platform {

// POSIX file systems have no hidden attribute (a leading dot in the name plays that part, and the
// name is fixed), so setting either attribute only reports a missing file, as Windows would.
bool setFileAttributeNative(const std::filesystem::path& path, FileAttribute, std::string* error) {
    std::error_code code;
    if (std::filesystem::exists(path, code))
        return true;
    if (error)
        *error = "[Errno 2] No such file or directory: '" + path.string() + "'";
    return false;
}

}  // namespace platform
