#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/process.h"

extern char** environ;

namespace platform {

std::filesystem::path ownExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error, ChildInput input) {
    return startProgram(ownExecutable(), args, error, input);
}

std::optional<ChildProcess> startProgram(const std::filesystem::path& path,
                                         const std::vector<std::string>& args, std::string* error,
                                         ChildInput input) {
    const std::string program = path.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == ChildInput::Pipe) {
        // Both ends close on exec, so no other child inherits them; the child's copy becomes its
        // standard input, which dup2 leaves open.
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            if (error)
                *error = std::strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    }
    pid_t pid = 0;
    const int status = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeEnds[0] >= 0)
        close(pipeEnds[0]);
    if (status != 0) {
        if (pipeEnds[1] >= 0)
            close(pipeEnds[1]);
        if (error)
            *error = std::strerror(status);
        return std::nullopt;
    }
    return ChildProcess(pid, pipeEnds[1]);
}

bool sendInput(ChildProcess& child, const std::string& bytes, bool keepOpen) {
    const int fd = static_cast<int>(child.input());
    if (fd < 0)
        return false;
    // A child that died early must not take the parent with it through SIGPIPE.
    static const bool ignored = (signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    bool ok = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (keepOpen && ok)
        return true;
    close(fd);
    child = ChildProcess(child.id());
    return ok;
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

bool hasEnded(const ChildProcess& child) {
    if (!child.valid())
        return false;
    // WNOWAIT leaves the child a zombie, so its pid cannot go to another process before the
    // owner has waited for it.
    siginfo_t info{};
    int result = 0;
    do {
        result = waitid(P_PID, static_cast<id_t>(child.id()), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return true;  // no longer ours: waited for elsewhere
    return info.si_pid != 0;
}

void reapFinished(std::vector<ChildProcess>& children) {
    std::erase_if(children, [](const ChildProcess& child) {
        int status = 0;
        const pid_t result = waitpid(static_cast<pid_t>(child.id()), &status, WNOHANG);
        if (result == 0)
            return false;
        // Ended (or no longer ours to wait for).
        if (child.input() >= 0)
            close(static_cast<int>(child.input()));
        return true;
    });
}

bool readInputLine(std::string& line) {
    // What was read past the last line end waits here for the next call, whichever thread.
    static std::string ahead;
    line.clear();
    for (;;) {
        if (const auto end = ahead.find('\n'); end != std::string::npos) {
            line = ahead.substr(0, end);
            ahead.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            line.swap(ahead);
            ahead.clear();
            return !line.empty();
        }
        ahead.append(buffer, static_cast<std::size_t>(n));
    }
}

void ignoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

long long currentProcessId() {
    return getpid();
}

bool processRunning(long long id) {
    if (id <= 0)
        return false;
    if (kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM)
        return false;
    // A process that has ended but was never waited for (its parent died too, and the one that
    // inherited it does not wait) is no longer running.
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

ParentWatch::ParentWatch(long long parentId) : parent_(parentId > 0 ? parentId : getppid()) {}

ParentWatch::~ParentWatch() = default;

// An orphan is handed to another parent (init or a subreaper), so a parent id that changed means
// the parent has ended, even when its id has since been given to another process.
bool ParentWatch::parentGone() const {
    return getppid() != static_cast<pid_t>(parent_);
}

}  // namespace platform
