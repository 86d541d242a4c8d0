// Downloads a book of 2,000 chapters of about 10 KB from the fake site, every page answering
// after 50 ms, with the program's own download job process, and prints what the job cost.
//
// The ideal is the politeness limit: 8 requests at a time to the book's host, so 2,000 pages take
// at least 2,000 x 50 ms / 8 = 12.5 s. Wall time is measured from starting the job to its exit;
// CPU time is the job process's own (wait4). Its peak memory is the high-water mark of its own
// address space, sampled while it runs: wait4's figure would also count the bench's memory,
// which the child shares until its exec.
//
// Then the site adds ten chapters and an update of the book runs: it should make 11 requests (the
// index and the new chapters) and take about two page latencies more than a second at most.
//
//     crawl_bench [chapters] [latency-ms]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_run.h"
#include "common/clock.h"
#include "common/job_message.h"
#include "platform/message_queue.h"
#include "tests/fakesite/fake_site.h"

extern char** environ;

using namespace tomeloom;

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

}  // namespace

int main(int argc, char** argv) {
    const int chapters = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 50;
    constexpr int kPerHost = 8;
    // A site whose chapter addresses follow from the index address, so the job's built-in rules
    // reach the fake site.
    const QString source = QStringLiteral("棉花糖");

    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }

    fakesite::FakeSite site;
    site.setParagraphs(70);
    site.start();
    const fakesite::Book book = site.addBook(source, QStringLiteral("基准之书"), chapters);
    fakesite::Knobs slow;
    slow.latencyMs = latencyMs;
    site.setKnobs(fakesite::PageKind::Index, slow);
    site.setKnobs(fakesite::PageKind::Chapter, slow);

    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));
    // Runs one download job to its end; its record, wall time and resource use.
    struct Run {
        std::optional<JobMessage> answer;
        double wall = 0;
        rusage usage{};
        double peakMb = 0;
        int status = 0;
        bool started = false;
    };
    const auto runJob = [&](const JobMessage& record) {
        Run run;
        std::vector<std::string> arguments = {TOMELOOM_EXE};
        for (const std::string& argument : jobArguments(MainRun::attach(download, result)))
            arguments.push_back(argument);
        std::vector<char*> argvOfJob;
        for (std::string& argument : arguments)
            argvOfJob.push_back(argument.data());
        argvOfJob.push_back(nullptr);

        // The job's console lines are not part of the figures.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The job reads its record from its standard input.
        int input[2] = {-1, -1};
        if (pipe2(input, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "no pipe for the download job\n");
            return run;
        }
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);

        const auto started = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, TOMELOOM_EXE, &actions, nullptr, argvOfJob.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start the download job\n");
            return run;
        }
        close(input[0]);
        std::atomic<bool> ended{false};
        long peakKb = 0;
        std::thread sampler([&] {
            while (!ended) {
                peakKb = std::max(peakKb, highWaterKb(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const std::string message = encodeMessage(record);
        if (write(input[1], message.data(), message.size()) !=
            static_cast<ssize_t>(message.size())) {
            std::fprintf(stderr, "cannot hand the record to the download job\n");
            return run;
        }
        close(input[1]);
        run.answer = decodeMessage(result.take());
        // Until the job is a zombie its address space is there to be read.
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        ended = true;
        sampler.join();
        run.peakMb = peakKb / 1024.0;
        wait4(pid, &run.status, 0, &run.usage);
        run.wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        posix_spawn_file_actions_destroy(&actions);
        run.started = true;
        return run;
    };

    const JobMessage record =
        makeDownloadRecord(book.name, site.indexUrl(book), source, currentTimeText());
    const Run first = runJob(record);
    if (!first.started)
        return 1;
    const auto& answer = first.answer;
    const int status = first.status;
    const rusage& usage = first.usage;
    const double wall = first.wall;

    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    const double peakMb = first.peakMb;
    const double limit = (chapters + 1) * (latencyMs / 1000.0) / kPerHost;
    const QString path = textField(answer.value_or(JobMessage()), "novel_path");
    const bool complete =
        QFileInfo(path).exists() && QFile(path).size() == site.expectedNovelFile(book).size();

    std::printf("crawl: %d chapters, %d ms per page, %d pages at a time per host\n", chapters,
                latencyMs, kPerHost);
    // The crawl log's stats give the bytes that came over the wire, decompressed.
    const QDir logs(QStringLiteral("log"));
    QString crawlLog;
    for (const QString& name : logs.entryList({QStringLiteral("crawl_*.log")})) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            crawlLog += QString::fromUtf8(file.readAll());
    }
    const QRegularExpression bytesStat(QStringLiteral("'downloader/response_bytes': (\\d+)"));
    const double pageKb =
        bytesStat.match(crawlLog).captured(1).toDouble() / 1024.0 / (chapters + 1);
    std::printf("  book file: %s (%s), %.1f KB per page\n", qPrintable(MainRun::getFileSize(path)),
                complete ? "complete" : "INCOMPLETE", pageKb);
    std::printf("  wall      %7.2f s   ideal %.2f s   ratio %.3f (target <= 1.05)\n", wall, limit,
                wall / limit);
    std::printf("  cpu       %7.2f s   (target <= 1.0 s)\n", cpu);
    std::printf("  peak rss  %7.1f MB  (target <= 30 MB)\n", peakMb);
    std::printf("  pages/s   %7.1f     most in flight at the host: %d\n",
                site.totalRequests() / wall, site.maxInFlight());

    // The site adds ten chapters; an update reads the index again and fetches only those.
    constexpr int kNew = 10;
    const fakesite::Book grown = site.addBook(source, book.name, chapters + kNew);
    site.resetCounters();
    JobMessage update =
        makeDownloadRecord(book.name, site.indexUrl(grown), source, currentTimeText());
    update["mode"] = "update";
    const Run second = runJob(update);
    const QString updatedPath = textField(second.answer.value_or(JobMessage()), "novel_path");
    QFile updated(updatedPath);
    const bool updatedComplete =
        updated.open(QIODevice::ReadOnly) && updated.readAll() == site.expectedNovelFile(grown);
    const double updateCpu = second.usage.ru_utime.tv_sec + second.usage.ru_utime.tv_usec / 1e6 +
                             second.usage.ru_stime.tv_sec + second.usage.ru_stime.tv_usec / 1e6;
    std::printf("update: %d new chapters on a book of %d\n", kNew, chapters);
    std::printf("  book file: %s\n", updatedComplete ? "complete" : "INCOMPLETE");
    std::printf("  requests  %7d     (target %d)\n", site.totalRequests(), kNew + 1);
    std::printf("  wall      %7.2f s   (target <= 1 s + %.2f s of latency)\n", second.wall,
                2 * latencyMs / 1000.0);
    std::printf("  cpu       %7.2f s   peak rss %.1f MB\n", updateCpu, second.peakMb);
    platform::shutdownQueues();
    return complete && updatedComplete && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
