#pragma once
// Shows a folder in the desktop's file manager, without waiting for it.
#include <filesystem>

namespace platform {

// Returns false when no file manager could be started for `folder`.
bool openFolder(const std::filesystem::path& folder);

}  // namespace platform
