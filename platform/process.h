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
    explicit ChildProcess(long long id, long long input = -1) : id_(id), input_(input) {}
    long long id() const { return id_; }
    bool valid() const { return id_ > 0; }
    // The writing end of the child's standard input, when it was started with one.
    long long input() const { return input_; }

private:
    long long id_ = 0;
    long long input_ = -1;
};

enum class ChildInput { Inherited, Pipe };

// Starts the executable `program` with `args` (argv[1] onwards). With ChildInput::Pipe the
// child's standard input is a pipe that the parent fills once with sendInput(). On failure returns
// nothing and puts the reason into `error`.
std::optional<ChildProcess> startProgram(const std::filesystem::path& program,
                                         const std::vector<std::string>& args,
                                         std::string* error = nullptr,
                                         ChildInput input = ChildInput::Inherited);

// startProgram() on the program's own executable.
std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error = nullptr,
                                            ChildInput input = ChildInput::Inherited);

// Writes `bytes` to the child's standard input and, unless `keepOpen`, closes it, so the child
// reads them to the end. An input kept open takes further writes, and is closed by a last
// sendInput or when reapFinished() finds the child ended. Returns false when the child is gone or
// has no such pipe.
bool sendInput(ChildProcess& child, const std::string& bytes, bool keepOpen = false);

// Waits until the child has ended; returns its exit status (-1 when it could not be waited for).
int waitForProcess(const ChildProcess& child);

// Whether the child has ended, without waiting. The child stays to be waited for: a later
// waitForProcess() returns at once with its status and releases what is left of it.
bool hasEnded(const ChildProcess& child);

// Removes from `children` every child that has ended, without waiting for the others, and closes
// the input still open to it.
void reapFinished(std::vector<ChildProcess>& children);

// Reads this process's standard input line by line, without the C library's buffer, so one
// thread may read the first line and another the rest. Lines come without their line end.
// Returns false at the end of the input (or when it cannot be read) and nothing was left; a last
// line without a line end is still returned.
bool readInputLine(std::string& line);

// Lets this process write on to a standard output whose reader has gone (a closed console or
// pipe) instead of being ended by it; the write just fails.
void ignoreBrokenPipes();

// The system's id of this process.
long long currentProcessId();

// Whether a process with the system id `id` is still running.
bool processRunning(long long id);

// Tells whether the process that started this one has ended. `parentId` is the parent's system
// id as the parent gave it; 0 takes the parent this process has now (where the system can tell).
class ParentWatch {
public:
    explicit ParentWatch(long long parentId);
    ~ParentWatch();
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    bool parentGone() const;

private:
    long long parent_ = 0;
};

}  // namespace platform
