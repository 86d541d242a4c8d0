#pragma once
// Processes started from the program's own executable, never through a shell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The path of the running executable.
std::filesystem::path ownExecutable();

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(long long id) : id_(id) {}
    long long id() const { return id_; }
    bool valid() const { return id_ > 0; }

private:
    long long id_ = 0;
};

// Starts the program's own executable with `args` (argv[1] onwards). On failure returns nothing and
// puts the reason into `error`.
std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error = nullptr);

// Waits until the child has ended; returns its exit status (-1 when it could not be waited for).
int waitForProcess(const ChildProcess& child);

// Removes from `children` every child that has ended, without waiting for the others.
void reapFinished(std::vector<ChildProcess>& children);

}  // namespace platform
