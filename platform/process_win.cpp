/*
 * Starts child processes, feeds their standard input and finds out when they or the parent have
 * ended, using Win32 handles. A ChildProcess carries the process handle in its id and the pipe's
 * write handle in its input, both cast to integers. startProgram() hands out these handles;
 * sendInput() gives up the pipe, while waitForProcess() and reapFinished() release the process.
 * Functions that take a system process id, such as processRunning(), therefore cannot be given a
 * ChildProcess id.
 */
#include <windows.h>

#include "platform/process.h"
#include "platform/win_text.h"

namespace platform {

std::filesystem::path ownExecutable() {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // On failure the length is 0, so the result is an empty path.
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

std::optional<ChildProcess> startOwnProcess(const std::vector<std::string>& args,
                                            std::string* error, ChildInput input) {
    return startProgram(ownExecutable(), args, error, input);
}

std::optional<ChildProcess> startProgram(const std::filesystem::path& path,
                                         const std::vector<std::string>& args, std::string* error,
                                         ChildInput input) {
    const std::wstring program = path.wstring();
    // The program comes first because the child parses the first item of its command line as
    // argv[0].
    std::wstring commandLine = quoteArgument(program);
    for (const auto& arg : args)
        commandLine += L' ' + quoteArgument(widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (input == ChildInput::Pipe) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
            if (error)
                *error = lastErrorText();
            return std::nullopt;
        }
        // Only the child's end is inherited.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        // With this flag all three standard handles come from the structure, so output and error
        // are filled in as well, not just the input.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = readEnd;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // has to be on for the child to receive its end of the pipe.
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
    // The child has its own copy by now. If the parent kept this one, its writes would not fail
    // once the child had gone.
    if (readEnd)
        CloseHandle(readEnd);
    if (!started) {
        if (writeEnd)
            CloseHandle(writeEnd);
        if (error)
            *error = lastErrorText();
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    // The process handle stays open so that the child can be waited for and its exit code read
    // later.
    return ChildProcess(reinterpret_cast<long long>(info.hProcess),
                        writeEnd ? reinterpret_cast<long long>(writeEnd) : -1);
}

bool sendInput(ChildProcess& child, const std::string& bytes, bool keepOpen) {
    if (child.input() == -1)
        return false;
    HANDLE pipe = reinterpret_cast<HANDLE>(child.input());
    bool ok = true;
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(pipe, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &n,
                       nullptr)) {
            ok = false;
            break;
        }
        written += n;
    }
    if (keepOpen && ok)
        return true;
    // Reached after a last write, or after a failed one even with keepOpen. Closing gives the
    // child its end of input; resetting input to -1 makes later calls return false and keeps
    // reapFinished() from closing the handle twice.
    CloseHandle(pipe);
    child = ChildProcess(child.id());
    return ok;
}

int waitForProcess(const ChildProcess& child) {
    HANDLE process = reinterpret_cast<HANDLE>(child.id());
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // This ends the life of the handle in the child's id, so a successful wait must be the last
    // use of that child.
    CloseHandle(process);
    return static_cast<int>(code);
}

bool hasEnded(const ChildProcess& child) {
    if (!child.valid())
        return false;
    // A zero timeout only polls, and the handle stays open for waitForProcess().
    return WaitForSingleObject(reinterpret_cast<HANDLE>(child.id()), 0) == WAIT_OBJECT_0;
}

void reapFinished(std::vector<ChildProcess>& children) {
    std::erase_if(children, [](const ChildProcess& child) {
        HANDLE process = reinterpret_cast<HANDLE>(child.id());
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            return false;
        CloseHandle(process);
        if (child.input() != -1)
            CloseHandle(reinterpret_cast<HANDLE>(child.input()));
        return true;
    });
}

bool readInputLine(std::string& line) {
    // What was read past the last line end waits here for the next call, whichever thread.
    static std::string ahead;
    line.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        if (const auto end = ahead.find('\n'); end != std::string::npos) {
            line = ahead.substr(0, end);
            ahead.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        DWORD n = 0;
        // A closed pipe shows up as a failed read, an ended file as zero bytes. For the input
        // "ab\ncd" the calls give "ab", then the leftover "cd", then false.
        if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) {
            line.swap(ahead);
            ahead.clear();
            return !line.empty();
        }
        ahead.append(buffer, n);
    }
}

// A write to a closed pipe fails with an error on Windows; it never ends the process.
void ignoreBrokenPipes() {}

long long currentProcessId() {
    return static_cast<long long>(GetCurrentProcessId());
}

bool processRunning(long long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    // Being denied access still proves that a process with this id exists.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process can still be opened while someone holds a handle to it, so opening it is
    // not enough: only an unsignalled handle means it is running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// The parent's handle is opened once at start; it is signalled when the parent ends, whatever
// becomes of its id afterwards. A parent that cannot be opened has already gone (-1); without a
// parent id there is nothing to watch (0).
ParentWatch::ParentWatch(long long parentId) {
    if (parentId <= 0)
        return;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parentId));
    parent_ = process ? reinterpret_cast<long long>(process) : -1;
}

ParentWatch::~ParentWatch() {
    if (parent_ > 0)
        CloseHandle(reinterpret_cast<HANDLE>(parent_));
}

bool ParentWatch::parentGone() const {
    if (parent_ == -1)
        return true;
    return parent_ > 0 &&
           WaitForSingleObject(reinterpret_cast<HANDLE>(parent_), 0) == WAIT_OBJECT_0;
}

}  // namespace platform
