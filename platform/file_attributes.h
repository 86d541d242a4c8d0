#pragma once
// The hidden attribute of a file. Windows has one; POSIX file systems do not (there a file is
// hidden by a leading dot in its name, which would change the file's name), so on POSIX both
// calls only check that the file exists.
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

enum class FileAttribute { Normal, Hidden };

// Sets exactly the given attribute. Returns false and fills `error` when the file is missing or
// the attribute cannot be set.
bool setFileAttribute(const std::filesystem::path& path, FileAttribute attribute,
                      std::string* error = nullptr);

// Tests watch the calls through this; every call is reported before it is carried out.
using FileAttributeObserver = std::function<void(const std::filesystem::path&, FileAttribute)>;
void setFileAttributeObserver(FileAttributeObserver observer);

}  // namespace platform
