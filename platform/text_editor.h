#pragma once
// The system's text editor, started on one file; the call waits until the editor has ended.
#include <filesystem>
#include <string>

namespace platform {

// Returns false and fills `error` when the editor cannot be started or ends with a failure.
bool runTextEditor(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace platform
