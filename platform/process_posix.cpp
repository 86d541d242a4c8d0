#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

extern char** environ;

namespace platform {

std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error) {
    const std::string program = ownExecutable().string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int status = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (status != 0) {
        if (error)
            *error = std::strerror(status);
        return std::nullopt;
    }
    return ChildProcess(pid);
}

int waitForProcess(const ChildProcess& child) {
    int status = 0;
    pid_t result = 0;
    do {
        result = waitpid(static_cast<pid_t>(child.id()), &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void reapFinished(std::vector<ChildProcess>& children) {
    std::erase_if(children, [](const ChildProcess& child) {
        int status = 0;
        const pid_t result = waitpid(static_cast<pid_t>(child.id()), &status, WNOHANG);
        return result != 0;  // ended (or no longer ours to wait for)
    });
}

}  // namespace platform
