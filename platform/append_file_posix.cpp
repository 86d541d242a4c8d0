/*
 * Appends through a descriptor opened for this call alone, looping until every byte is written or
 * a write fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"

namespace platform {

bool appendToFile(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    // Counts bytes already accepted: if 6 of 10 are taken, the next pass offers the last 4. Empty
    // input skips the loop and succeeds.
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = std::strerror(errno);
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

}  // namespace platform
