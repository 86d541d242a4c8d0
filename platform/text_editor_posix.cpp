#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text_editor.h"

extern char** environ;

namespace platform {

// The desktop's own opener picks the user's text editor; it is started directly, never through a
// shell, so the path is one argument whatever characters it holds.
bool runTextEditor(const std::filesystem::path& file, std::string* error) {
    const std::string opener = "xdg-open";
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
    if (status != 0) {
        if (error)
            *error = opener + ": " + std::strerror(status);
        return false;
    }
    int exitStatus = 0;
    while (waitpid(pid, &exitStatus, 0) < 0 && errno == EINTR) {
    }
    // The opener tells by its status that it found nothing to open the file with.
    if (WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0)
        return true;
    if (error)
        *error = WIFEXITED(exitStatus)
                     ? opener + " exited with status " + std::to_string(WEXITSTATUS(exitStatus))
                     : opener + " ended by signal " + std::to_string(WTERMSIG(exitStatus));
    return false;
}

}  // namespace platform
