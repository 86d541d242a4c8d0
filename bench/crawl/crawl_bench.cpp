// Downloads a book of 2,000 chapters of about 10 KB from the fake site, every page answering
// after 50 ms, with the program's own download job process and with the reference crawl
// framework (Scrapy, running reference_spider.py on the same site), and prints what each cost.
//
// The ideal is the politeness limit: 8 requests at a time to the book's host, so 2,001 pages (the
// index and the chapters) take at least 2,001 x 50 ms / 8 = 12.5 s. Both contenders are held to
// the same limit. Wall time is measured from starting a process to its exit; CPU time is the
// process's own and its children's, user and system (wait4). Peak memory is the high-water mark
// of the process's own address space (VmHWM), sampled while it runs: wait4's figure would also
// count the bench's memory, which the child shares until its exec.
//
// The contenders take turns (ours, Scrapy, ours, Scrapy, ...), each run in a fresh working
// folder, so that the noise of a shared machine falls on both alike; min and median per
// contender follow, then our figures against Scrapy's. Scrapy is Debian's python3-scrapy, for
// Debian's interpreter; when it is missing the bench installs it with apt-get if it runs as
// root, and otherwise prints our figures alone.
//
// The floor comes third in each round: curl's command-line tool fetching the same 2,001 pages,
// 8 at a time, without reading them (when /usr/bin/curl is there). Its wall time is what the
// fake site and the loopback network cost on their own.
//
// Then the site adds ten chapters and an update of the book runs: it should make 11 requests (the
// index and the new chapters) and take about two page latencies more than a second at most.
//
// With "close" after the figures, the site closes every connection after its answer
// ("Connection: close", as an HTTP/1.0 server does), and every contender needs a new connection
// for each page.
//
//     crawl_bench [chapters] [latency-ms] [rounds] [close]
#include <sys/wait.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/main_run.h"
#include "bench/shared/process_cost.h"
#include "bench/shared/reference_run.h"
#include "common/clock.h"
#include "crawler/crawl_settings.h"
#include "engine/engine_settings.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/fakesite/fake_site.h"

using namespace tomeloom;
using namespace bench;

namespace {

// One contender's runs.
struct Runs {
    std::vector<double> wall, cpu, peakMb;
    void add(const Cost& cost) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
        peakMb.push_back(cost.peakMb);
    }
    bool empty() const { return wall.empty(); }
};

// How many of the book's chapters stand in `file`, in order, each as its title on a line of its
// own.
int chaptersIn(const QByteArray& file, const fakesite::FakeSite& site, const fakesite::Book& book) {
    int found = 0;
    int from = 0;
    for (int n = 1; n <= book.chapters; ++n) {
        const QByteArray line = "\r\n" + site.chapterTitle(book, n).toUtf8() + "\r\n";
        const int at = file.indexOf(line, from);
        if (at < 0)
            continue;
        ++found;
        from = at + line.size();
    }
    return found;
}

const char* verdict(double value, double goal) {
    return value <= goal ? "met" : "NOT met";
}

}  // namespace

int main(int argc, char** argv) {
    const int chapters = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int latencyMs = argc > 2 ? std::atoi(argv[2]) : 50;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const bool closeEveryConnection = argc > 4 && std::string(argv[4]) == "close";
    if (chapters < 1 || latencyMs < 0 || rounds < 1 || (argc > 4 && !closeEveryConnection)) {
        std::fprintf(stderr, "usage: crawl_bench [chapters] [latency-ms] [rounds] [close]\n");
        return 2;
    }
    const EngineSettings engine;
    const int perHost = engine.concurrentRequestsPerHost;
    // A site whose chapter addresses follow from the index address, so the job's built-in rules
    // reach the fake site.
    const QString source = QStringLiteral("棉花糖");

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }

    fakesite::FakeSite site;
    site.setParagraphs(70);
    site.setCloseEveryConnection(closeEveryConnection);
    site.start();
    const fakesite::Book book = site.addBook(source, QStringLiteral("基准之书"), chapters);
    fakesite::Knobs slow;
    slow.latencyMs = latencyMs;
    site.setKnobs(fakesite::PageKind::Index, slow);
    site.setKnobs(fakesite::PageKind::Chapter, slow);
    const QByteArray expectedBook = site.expectedNovelFile(book);

    const std::string python = pythonInterpreter();
    const Reference scrapy = findScrapy(python);

    // The job the reference spider does: the site's chapter rules as our job's catalogue row
    // has them, pointed at the fake site.
    const QJsonObject job = referenceJob(site.chapterRule(source), site.indexUrl(book));

    // Scrapy runs with its defaults but for the politeness our job's engine keeps, passed from
    // the engine's own settings so that both always face the same limit:
    // - CONCURRENT_REQUESTS and CONCURRENT_REQUESTS_PER_DOMAIN: the engine's caps, 16 in all and
    //   8 per host (Scrapy's per-domain slot is keyed by host name, which is one host here);
    // - DOWNLOAD_DELAY 0: the engine waits nowhere between requests (Scrapy's default too, as is
    //   having no AutoThrottle);
    // - RETRY_TIMES and DOWNLOAD_TIMEOUT: the engine's, should a page fail;
    // - USER_AGENT: the one our crawl presents, so the site sees the same requests.
    // ROBOTSTXT_OBEY stays at runspider's default, off: the engine never fetches robots.txt.
    // Its log stays at its default level (DEBUG, to stderr, into a file here).
    const std::vector<std::string> scrapyRun = scrapyCommand(
        python, REFERENCE_SPIDER,
        {{"CONCURRENT_REQUESTS", QString::number(engine.concurrentRequests)},
         {"CONCURRENT_REQUESTS_PER_DOMAIN", QString::number(perHost)},
         {"DOWNLOAD_DELAY", QStringLiteral("0")},
         {"RETRY_TIMES", QString::number(engine.retryTimes)},
         {"DOWNLOAD_TIMEOUT",
          QString::number(
              std::chrono::duration_cast<std::chrono::seconds>(engine.downloadTimeout).count())},
         {"USER_AGENT", crawlUserAgent()}});

    const double limit = (chapters + 1) * (latencyMs / 1000.0) / perHost;
    std::printf(
        "crawl: %d chapters, %d ms per page, %d pages at a time per host (%d in all), "
        "%d round%s\n",
        chapters, latencyMs, perHost, engine.concurrentRequests, rounds, rounds == 1 ? "" : "s");
    std::printf("  politeness limit %.2f s (%d pages x %d ms / %d)\n", limit, chapters + 1,
                latencyMs, perHost);
    if (closeEveryConnection)
        std::printf("  the site closes every connection after its answer (Connection: close)\n");
    if (scrapy.unavailable.empty())
        std::printf("  reference: Scrapy %s (%s -m scrapy runspider reference_spider.py)\n",
                    scrapy.version.c_str(), python.c_str());
    else
        std::printf("  reference: none, our figures only: %s\n", scrapy.unavailable.c_str());
    std::fflush(stdout);

    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));
    // Runs one download job in the current folder to its end; its answer and what it cost.
    const auto runJob = [&](const JobMessage& record, std::optional<JobMessage>& answer) {
        std::vector<std::string> arguments = {TOMELOOM_EXE};
        for (const std::string& argument : jobArguments(MainRun::attach(download, result)))
            arguments.push_back(argument);
        // The job reads its record from its standard input; its console lines are not part of
        // the figures.
        return runProcess(arguments, encodeMessage(record), {}, {},
                          [&] { answer = decodeMessage(result.take()); });
    };

    const auto describeRun = [&](int round, const char* who, const Cost& cost) {
        std::printf(
            "  round %d  %-6s  wall %6.2f s (%.3f x)  cpu %6.2f s  peak rss %6.1f MB  "
            "%d requests, at most %d in flight",
            round, who, cost.wall, cost.wall / limit, cost.cpu, cost.peakMb, site.totalRequests(),
            site.maxInFlight());
    };

    Runs ours;
    Runs reference;
    Runs floor;
    const bool haveCurl = QFileInfo(QStringLiteral("/usr/bin/curl")).isExecutable();
    bool oursComplete = true;
    bool referenceComplete = true;
    QString lastOursFolder;
    double pageKb = 0;
    const JobMessage record =
        makeDownloadRecord(book.name, site.indexUrl(book), source, currentTimeText());
    for (int round = 1; round <= rounds; ++round) {
        // Ours, in a fresh folder: no book store or file of an earlier round to start from.
        const QString oursFolder = work.filePath(QStringLiteral("ours%1").arg(round));
        if (!QDir().mkpath(oursFolder) || !QDir::setCurrent(oursFolder)) {
            std::fprintf(stderr, "no folder for round %d\n", round);
            return 1;
        }
        site.resetCounters();
        std::optional<JobMessage> answer;
        const Cost cost = runJob(record, answer);
        if (!cost.started)
            return 1;
        const QString path = textField(answer.value_or(JobMessage()), "novel_path");
        const bool complete = cost.exitedCleanly() && readFile(path) == expectedBook;
        oursComplete = oursComplete && complete;
        ours.add(cost);
        describeRun(round, "ours", cost);
        std::printf("; book %s\n", complete ? "complete" : "INCOMPLETE");
        std::fflush(stdout);
        // The crawl log's stats give the bytes that came over the wire, decompressed.
        QString crawlLog;
        const QDir logs(QStringLiteral("log"));
        for (const QString& name : logs.entryList({QStringLiteral("crawl_*.log")}))
            crawlLog += QString::fromUtf8(readFile(logs.filePath(name)));
        static const QRegularExpression bytesStat(
            QStringLiteral("'downloader/response_bytes': (\\d+)"));
        pageKb = bytesStat.match(crawlLog).captured(1).toDouble() / 1024.0 / (chapters + 1);
        // Only the last round's folder is kept, for the update below.
        if (!lastOursFolder.isEmpty())
            QDir(lastOursFolder).removeRecursively();
        lastOursFolder = oursFolder;

        if (haveCurl) {
            // The floor: every page, the same 8 at a time, fetched and thrown away.
            const QString configPath = work.filePath(QStringLiteral("curl%1.conf").arg(round));
            QByteArray config;
            const auto fetch = [&config](const QString& url) {
                config += "url = \"" + url.toUtf8() + "\"\noutput = \"/dev/null\"\n";
            };
            fetch(site.indexUrl(book));
            for (int n = 1; n <= chapters; ++n)
                fetch(site.chapterUrl(book, n));
            QFile configFile(configPath);
            if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config) < 0 ||
                !configFile.flush())
                return 1;
            configFile.close();
            site.resetCounters();
            std::vector<std::string> command = {
                "/usr/bin/curl", "--silent",   "--show-error",   "--no-progress-meter",
                "--compressed",  "--parallel", "--parallel-max", std::to_string(perHost)};
            // Without it the tool holds each further transfer back until it knows whether the
            // connection in use could carry it too; on a site that closes every connection
            // that makes one page at a time.
            if (closeEveryConnection)
                command.push_back("--parallel-immediate");
            command.insert(command.end(), {"--config", configPath.toStdString()});
            const Cost run = runProcess(command, {}, {}, {});
            if (!run.started)
                return 1;
            floor.add(run);
            describeRun(round, "curl", run);
            std::printf("; pages thrown away\n");
            std::fflush(stdout);
            QFile::remove(configPath);
        }

        if (!scrapy.unavailable.empty())
            continue;
        // Scrapy, in a fresh folder of its own.
        const QString scrapyFolder = work.filePath(QStringLiteral("scrapy%1").arg(round));
        if (!QDir().mkpath(scrapyFolder) || !QDir::setCurrent(scrapyFolder)) {
            std::fprintf(stderr, "no folder for round %d\n", round);
            return 1;
        }
        const std::optional<ReferenceRound> files =
            prepareReferenceRound(scrapyRun, job, scrapyFolder);
        if (!files) {
            std::fprintf(stderr, "cannot write the job file in %s\n", qPrintable(scrapyFolder));
            return 1;
        }
        const QString& bookPath = files->bookPath;
        const QString& logPath = files->logPath;
        site.resetCounters();
        const Cost run =
            runProcess(files->command, {}, logPath.toStdString(), logPath.toStdString());
        if (!run.started)
            return 1;
        const QByteArray written = readFile(bookPath);
        const int found = chaptersIn(written, site, book);
        reference.add(run);
        describeRun(round, "scrapy", run);
        std::printf(
            "; %d of %d chapters%s\n", found, chapters,
            written == expectedBook ? ", the same bytes as ours" : ", NOT the book ours writes");
        std::fflush(stdout);
        if (!run.exitedCleanly() || found != chapters || written != expectedBook) {
            referenceComplete = false;
            std::fprintf(stderr,
                         "  Scrapy's run is no fair match (exit status %d); its log "
                         "ends:\n",
                         run.status);
            printTail(logPath, 15);
        }
        QDir(scrapyFolder).removeRecursively();
    }

    std::printf("\n  %-8s  %-17s  %-17s  %-17s  %s\n", "", "wall (s)", "x limit", "cpu (s)",
                "peak rss (MB)");
    std::printf("  %-8s  %-17s  %-17s  %-17s  %s\n", "", "  min / median", "  min / median",
                "  min / median", "  min / median");
    const auto summary = [&](const char* who, const Runs& runs) {
        std::printf("  %-8s  %7.2f / %-7.2f  %7.3f / %-7.3f  %7.2f / %-7.2f  %7.1f / %.1f\n", who,
                    minimum(runs.wall), median(runs.wall), minimum(runs.wall) / limit,
                    median(runs.wall) / limit, minimum(runs.cpu), median(runs.cpu),
                    minimum(runs.peakMb), median(runs.peakMb));
    };
    summary("ours", ours);
    if (!reference.empty())
        summary("scrapy", reference);
    if (!floor.empty())
        summary("curl", floor);
    std::printf("  pages of %.1f KB on the wire (our crawl log's count)\n\n", pageKb);

    // The goals: our wall within 5 % of the politeness limit, our CPU a tenth of Scrapy's and
    // our peak memory a third of Scrapy's, each on medians.
    const double oursWall = median(ours.wall) / limit;
    std::printf("  ours: wall %.3f x the politeness limit (goal <= 1.05: %s)\n", oursWall,
                verdict(oursWall, 1.05));
    if (!reference.empty()) {
        const double cpuRatio = median(ours.cpu) / median(reference.cpu);
        const double memoryRatio = median(ours.peakMb) / median(reference.peakMb);
        std::printf(
            "  ours / scrapy: cpu %.3f x (goal <= 0.10: %s), peak rss %.3f x (goal <= "
            "0.33: %s), wall %.3f x\n",
            cpuRatio, verdict(cpuRatio, 0.10), memoryRatio, verdict(memoryRatio, 0.33),
            median(ours.wall) / median(reference.wall));
        std::printf("  (by minimums: cpu %.3f x, peak rss %.3f x)\n",
                    minimum(ours.cpu) / minimum(reference.cpu),
                    minimum(ours.peakMb) / minimum(reference.peakMb));
    }
    if (!floor.empty())
        std::printf(
            "  floor: curl fetching the same pages without reading them, wall %.3f x the "
            "politeness limit; ours %.3f x curl's\n",
            median(floor.wall) / limit, median(ours.wall) / median(floor.wall));
    std::fflush(stdout);

    // The site adds ten chapters; an update reads the index again and fetches only those.
    if (!QDir::setCurrent(lastOursFolder)) {
        std::fprintf(stderr, "no folder for the update\n");
        return 1;
    }
    constexpr int kNew = 10;
    const fakesite::Book grown = site.addBook(source, book.name, chapters + kNew);
    site.resetCounters();
    JobMessage update =
        makeDownloadRecord(book.name, site.indexUrl(grown), source, currentTimeText());
    update["mode"] = "update";
    std::optional<JobMessage> updateAnswer;
    const Cost second = runJob(update, updateAnswer);
    const QString updatedPath = textField(updateAnswer.value_or(JobMessage()), "novel_path");
    const bool updatedComplete = readFile(updatedPath) == site.expectedNovelFile(grown);
    std::printf("\nupdate: %d new chapters on a book of %d\n", kNew, chapters);
    std::printf("  book file: %s\n", updatedComplete ? "complete" : "INCOMPLETE");
    std::printf("  requests  %7d     (target %d)\n", site.totalRequests(), kNew + 1);
    std::printf("  wall      %7.2f s   (target <= 1 s + %.2f s of latency)\n", second.wall,
                2 * latencyMs / 1000.0);
    std::printf("  cpu       %7.2f s   peak rss %.1f MB\n", second.cpu, second.peakMb);
    platform::shutdownQueues();
    QDir::setCurrent(QDir::tempPath());
    return oursComplete && referenceComplete && updatedComplete && second.exitedCleanly() ? 0 : 1;
}
