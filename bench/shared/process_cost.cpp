#include "bench/shared/process_cost.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace bench {
namespace {

// The VmHWM of a process in KiB, or 0 once it has ended.
long highWaterKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

}  // namespace

bool Cost::exitedCleanly() const {
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `arguments` (the program found on PATH unless it holds a "/") in the current folder to its
// end, `input` on its standard input and its output into the files named (empty: /dev/null).
// `whileRunning` is called once it has started and its input is written: a process that hands
// back a message must find its reader there before it may exit.
Cost runProcess(const std::vector<std::string>& arguments, const std::string& input,
                const std::string& outputPath, const std::string& errorPath,
                const std::function<void()>& whileRunning) {
    Cost cost;
    std::vector<std::string> owned = arguments;
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto redirect = [&](int fd, const std::string& path) {
        if (path.empty())
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    redirect(STDOUT_FILENO, outputPath);
    if (!errorPath.empty())
        redirect(STDERR_FILENO, errorPath);
    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "no pipe for %s\n", arguments.front().c_str());
        posix_spawn_file_actions_destroy(&actions);
        return cost;
    }
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[0]);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", arguments.front().c_str());
        close(pipeEnds[1]);
        return cost;
    }
    std::atomic<bool> ended{false};
    long peakKb = 0;
    std::thread sampler([&] {
        while (!ended) {
            peakKb = std::max(peakKb, highWaterKb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    if (!input.empty() &&
        write(pipeEnds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::fprintf(stderr, "cannot hand %s its input\n", arguments.front().c_str());
    close(pipeEnds[1]);
    if (whileRunning)
        whileRunning();
    // Until the process is a zombie its address space is there to be read.
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    ended = true;
    sampler.join();
    rusage usage{};
    wait4(pid, &cost.status, 0, &usage);
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    cost.peakMb = peakKb / 1024.0;
    cost.started = true;
    return cost;
}

// The first line a command prints, or nothing when it fails.
std::optional<std::string> firstLineOf(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    char buffer[256] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pclose(pipe) != 0 || !read)
        return std::nullopt;
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Debian's python3-scrapy is importable from Debian's interpreter only; a python3 that comes
// first on PATH (pyenv, a virtual environment) would not see it.
std::string pythonInterpreter() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

Reference findScrapy(const std::string& python) {
    const std::string probe = python + " -c 'import scrapy; print(scrapy.__version__)' 2>/dev/null";
    if (const auto version = firstLineOf(probe))
        return {*version, {}};
    if (geteuid() != 0)
        return {{}, "Scrapy cannot be imported by " + python + " and installing it needs root"};
    std::printf("installing python3-scrapy with apt-get (its output goes to stderr) ...\n");
    std::fflush(stdout);
    const char* install = "DEBIAN_FRONTEND=noninteractive apt-get install -y python3-scrapy 1>&2";
    bool installed = std::system(install) == 0;
    // Package lists that are missing or old name no such package until they are fetched again.
    if (!installed && std::system("apt-get update 1>&2") == 0)
        installed = std::system(install) == 0;
    if (const auto version = firstLineOf(probe))
        return {*version, {}};
    return {{},
            installed ? "Scrapy was installed but " + python + " cannot import it"
                      : "apt-get could not install python3-scrapy"};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double minimum(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The last lines of a text file, to show why a run failed.
void printTail(const QString& path, int lines) {
    const QList<QByteArray> all = readFile(path).split('\n');
    for (int i = std::max(0, all.size() - lines); i < all.size(); ++i)
        std::fprintf(stderr, "    %s\n", all.at(i).constData());
}

}  // namespace bench
