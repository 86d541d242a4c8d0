/*
 * Reports each attribute change to an optional observer, then passes it to the system's
 * implementation.
 */
#include "platform/file_attributes.h"

#include <mutex>

namespace platform {

// Implemented once per operating system.
bool setFileAttributeNative(const std::filesystem::path& path, FileAttribute attribute,
                            std::string* error);

namespace {
std::mutex observerLock;
FileAttributeObserver observer;
}  // namespace

void setFileAttributeObserver(FileAttributeObserver newObserver) {
    std::lock_guard guard(observerLock);
    observer = std::move(newObserver);
}

bool setFileAttribute(const std::filesystem::path& path, FileAttribute attribute,
                      std::string* error) {
    {
        // Held while the observer runs, so the observer must not call either function here: the
        // mutex is not recursive. It is released before the native call.
        std::lock_guard guard(observerLock);
        if (observer)
            observer(path, attribute);
    }
    return setFileAttributeNative(path, attribute, error);
}

}  // namespace platform
