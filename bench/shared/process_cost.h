#pragma once
// What the benchmarks that race a job process against the reference crawl framework share:
// running a process to its end while measuring its wall time, CPU time and peak memory, and
// finding (or installing) Scrapy. Linux only: wait4 and /proc.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// What one process cost.
struct Cost {
    bool started = false;
    int status = 0;
    double wall = 0;
    double cpu = 0;
    double peakMb = 0;
    bool exitedCleanly() const;
};

// Runs `arguments` (the program found on PATH unless it holds a "/") in the current folder to its
// end, `input` on its standard input and its output into the files named (empty: /dev/null).
// `whileRunning` is called once it has started and its input is written: a process that hands
// back a message must find its reader there before it may exit.
Cost runProcess(const std::vector<std::string>& arguments, const std::string& input,
                const std::string& outputPath, const std::string& errorPath,
                const std::function<void()>& whileRunning = {});

// The first line a command prints, or nothing when it fails.
std::optional<std::string> firstLineOf(const std::string& command);

// Debian's python3-scrapy is importable from Debian's interpreter only; a python3 that comes
// first on PATH (pyenv, a virtual environment) would not see it.
std::string pythonInterpreter();

// Scrapy's version, installing it first where it is missing and the bench may; or why not.
struct Reference {
    std::string version;
    std::string unavailable;
};
Reference findScrapy(const std::string& python);

double median(std::vector<double> values);
double minimum(const std::vector<double>& values);

QByteArray readFile(const QString& path);
// The last lines of a text file, to show why a run failed.
void printTail(const QString& path, int lines);

}  // namespace bench
