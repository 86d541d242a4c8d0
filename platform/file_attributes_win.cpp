/*
 * Maps the attribute to its Windows flag and sets it by path.
 */
#include <windows.h>

#include "platform/file_attributes.h"
#include "platform/win_text.h"

namespace platform {

bool setFileAttributeNative(const std::filesystem::path& path, FileAttribute attribute,
                            std::string* error) {
    // The call replaces the settable attributes as a whole, so a read-only flag is cleared too.
    const DWORD value =
        attribute == FileAttribute::Hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
    if (SetFileAttributesW(path.wstring().c_str(), value))
        return true;
    if (error)
        *error = lastErrorText();
    return false;
}

}  // namespace platform
