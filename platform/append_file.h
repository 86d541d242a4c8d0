#pragma once
// Appending to a file that several processes write at once.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Appends `bytes` to the file at `path` (made when missing) in one write through append-only
// access (O_APPEND, FILE_APPEND_DATA): the system puts every write at the end of the file as it is
// then, so writers in other processes never overwrite each other. Opening for writing and seeking
// to the end once, as Qt does on Windows, leaves a gap between the seek and the write in which
// another process's line can land and then be overwritten. On failure returns false and puts the
// reason into `error`.
bool appendToFile(const std::filesystem::path& path, std::string_view bytes,
                  std::string* error = nullptr);

}  // namespace platform
