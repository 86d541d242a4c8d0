// Downloads a book of 2,000 chapters from a fake site that guards itself as real novel sites do,
// with the program's own download job process and with the reference crawl framework (Scrapy,
// running bench/crawl's reference_spider.py on the same site), and prints what each got and cost.
//
// The site: a token bucket for each client of N pages a second with a burst of B, a 429 with
// Retry-After beyond it; 503 with Retry-After for stretches of a second now and then; and now
// and then a 200 whose page says "访问太频繁，请稍后再试" in place of the chapter. Everything
// random is seeded, so every contender meets the same site.
//
// What counts, per contender:
// - chapters whole: chapters in the book file with exactly the site's title and text, in order;
//   all of them, or the run failed;
// - early requests: requests that reached the site before a Retry-After it had given that client
//   ended (the site's own count; see tests/fakesite/site_limits.h); must be 0;
// - wall time against the floor the site's rate allows, (chapters + 1) / N seconds: no client
//   gets the index and the chapters faster, outages and throttle pages aside (goal <= 1.10 x);
// - CPU time (user and system, the process's and its children's) and peak memory (VmHWM).
//
// Scrapy runs with AutoThrottle and its retry middleware on, 429 and 503 among the codes it
// retries, and the spider refuses throttle pages by our markers and asks for them again through
// the same retries. Scrapy 2.8 does not read Retry-After: its retries come when its scheduler and
// AutoThrottle's delay let them.
//
//     hostile_bench [chapters] [pages-per-second] [rounds] [burst] [throttle-chance]
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backend/main_run.h"
#include "bench/shared/process_cost.h"
#include "bench/shared/reference_run.h"
#include "common/clock.h"
#include "crawler/crawl_settings.h"
#include "crawler/throttle_markers.h"
#include "engine/engine_settings.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/fakesite/fake_site.h"

using namespace tomeloom;
using namespace bench;

namespace {

// How many chapters stand in `file` whole: the site's title and text, in the book's order.
int wholeChapters(const QByteArray& file, const fakesite::FakeSite& site,
                  const fakesite::Book& book) {
    int found = 0;
    int from = 0;
    for (int n = 1; n <= book.chapters; ++n) {
        const QByteArray chapter =
            QString(QLatin1Char('\n') + site.chapterTitle(book, n) + QLatin1Char('\n') +
                    site.expectedChapterText(book, n) + QLatin1Char('\n'))
                .replace(QLatin1Char('\n'), QStringLiteral("\r\n"))
                .toUtf8();
        const int at = file.indexOf(chapter, from);
        if (at < 0)
            continue;
        ++found;
        from = at + chapter.size();
    }
    return found;
}

struct Runs {
    std::vector<double> wall, cpu, peakMb;
    bool allWhole = true;
    int early = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int chapters = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 50;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    const int burst = argc > 4 ? std::atoi(argv[4]) : 10;
    const double throttleChance = argc > 5 ? std::atof(argv[5]) : 0.002;
    if (chapters < 1 || rate < 1 || rounds < 1 || burst < 1 || throttleChance < 0 ||
        throttleChance >= 1) {
        std::fprintf(stderr,
                     "usage: hostile_bench [chapters] [pages-per-second] [rounds] [burst] "
                     "[throttle-chance]\n");
        return 2;
    }
    const EngineSettings engine;
    // Scrapy's retries of one page: ours never give up a page for a 429 or 503 whose hold is
    // short, so Scrapy gets more than our two for a fair chance to finish the book.
    constexpr int kScrapyRetries = 10;
    const QString source = QStringLiteral("棉花糖");

    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }

    fakesite::FakeSite site;
    site.setParagraphs(70);
    site.start();
    const fakesite::Book book = site.addBook(source, QStringLiteral("难缠基准之书"), chapters);
    const double floor = (chapters + 1) / static_cast<double>(rate);
    fakesite::Knobs limits;
    limits.ratePerSecond = rate;
    limits.rateBurst = burst;
    // An outage of a second a quarter of the way to the floor, then about every half of it (at
    // least every 5 s): two in a crawl that keeps to the floor, 5 % of it.
    limits.outageMs = 1000;
    limits.outageAfterMs = static_cast<int>(floor * 250);
    limits.outageGapMs = std::max(5000, static_cast<int>(floor * 500));
    limits.seed = 2027;
    fakesite::Knobs chapterLimits = limits;
    chapterLimits.throttleChance = throttleChance;
    site.setKnobs(fakesite::PageKind::Index, limits);
    site.setKnobs(fakesite::PageKind::Chapter, chapterLimits);

    const std::string python = pythonInterpreter();
    const Reference scrapy = findScrapy(python);

    QJsonObject job = referenceJob(site.chapterRule(source), site.indexUrl(book));
    job[QStringLiteral("throttle_markers")] = QJsonArray::fromStringList(ThrottleMarkers::common());

    // The same caps as our engine's, AutoThrottle and the retry middleware on.
    const std::vector<std::string> scrapyRun = scrapyCommand(
        python, REFERENCE_SPIDER,
        {{"CONCURRENT_REQUESTS", QString::number(engine.concurrentRequests)},
         {"CONCURRENT_REQUESTS_PER_DOMAIN", QString::number(engine.concurrentRequestsPerHost)},
         {"AUTOTHROTTLE_ENABLED", QStringLiteral("True")},
         {"RETRY_ENABLED", QStringLiteral("True")},
         {"RETRY_TIMES", QString::number(kScrapyRetries)},
         {"RETRY_HTTP_CODES", QStringLiteral("429,503,500,502,504,522,524,408")},
         {"DOWNLOAD_TIMEOUT",
          QString::number(
              std::chrono::duration_cast<std::chrono::seconds>(engine.downloadTimeout).count())},
         {"USER_AGENT", crawlUserAgent()},
         {"LOG_LEVEL", QStringLiteral("INFO")}});

    std::printf(
        "hostile: %d chapters, %d pages a second per client (burst %d), 429 with "
        "Retry-After beyond it;\n",
        chapters, rate, burst);
    std::printf(
        "  503 with Retry-After for %d ms from %.1f s, then about every %.1f s; a "
        "throttle page for %.1f %% of chapter pages; %d round%s\n",
        limits.outageMs, limits.outageAfterMs / 1000.0, limits.outageGapMs / 1000.0,
        throttleChance * 100, rounds, rounds == 1 ? "" : "s");
    std::printf("  floor %.2f s ((%d chapters + 1) / %d a second)\n", floor, chapters, rate);
    if (scrapy.unavailable.empty())
        std::printf(
            "  reference: Scrapy %s with AutoThrottle and RETRY_TIMES %d (429 and 503 "
            "retried; it does not honour Retry-After)\n",
            scrapy.version.c_str(), kScrapyRetries);
    else
        std::printf("  reference: none, our figures only: %s\n", scrapy.unavailable.c_str());
    std::fflush(stdout);

    platform::QueueFolder folder;
    platform::MessageQueue download(folder.endpoint("download_quequ"));
    platform::MessageQueue result(folder.endpoint("result_quequ"));
    const JobMessage record =
        makeDownloadRecord(book.name, site.indexUrl(book), source, currentTimeText());

    const auto describe = [&](int round, const char* who, const Cost& cost, int whole, Runs& runs) {
        const fakesite::LimitCounts counts = site.limitCounts();
        runs.wall.push_back(cost.wall);
        runs.cpu.push_back(cost.cpu);
        runs.peakMb.push_back(cost.peakMb);
        runs.allWhole = runs.allWhole && whole == chapters && cost.exitedCleanly();
        runs.early += counts.early;
        std::printf(
            "  round %d  %-6s  chapters whole %d of %d  early requests %d  requests %d "
            "(429: %d, 503: %d, throttle pages: %d)\n",
            round, who, whole, chapters, counts.early, site.totalRequests(), counts.tooMany,
            counts.unavailable, counts.throttlePages);
        std::printf(
            "                   wall %7.2f s = %.3f x the floor  cpu %6.2f s  peak rss "
            "%6.1f MB%s\n",
            cost.wall, cost.wall / floor, cost.cpu, cost.peakMb,
            cost.exitedCleanly() ? "" : "  (exited with an error)");
        std::fflush(stdout);
    };

    Runs ours;
    Runs reference;
    for (int round = 1; round <= rounds; ++round) {
        const QString oursFolder = work.filePath(QStringLiteral("ours%1").arg(round));
        if (!QDir().mkpath(oursFolder) || !QDir::setCurrent(oursFolder))
            return 1;
        site.resetCounters();
        std::optional<JobMessage> answer;
        std::vector<std::string> arguments = {TOMELOOM_EXE};
        for (const std::string& argument : jobArguments(MainRun::attach(download, result)))
            arguments.push_back(argument);
        const Cost cost = runProcess(arguments, encodeMessage(record), {}, {},
                                     [&] { answer = decodeMessage(result.take()); });
        if (!cost.started)
            return 1;
        const QString path = textField(answer.value_or(JobMessage()), "novel_path");
        describe(round, "ours", cost, wholeChapters(readFile(path), site, book), ours);
        QDir::setCurrent(work.path());
        QDir(oursFolder).removeRecursively();

        if (!scrapy.unavailable.empty())
            continue;
        const QString scrapyFolder = work.filePath(QStringLiteral("scrapy%1").arg(round));
        if (!QDir().mkpath(scrapyFolder) || !QDir::setCurrent(scrapyFolder))
            return 1;
        const std::optional<ReferenceRound> files =
            prepareReferenceRound(scrapyRun, job, scrapyFolder);
        if (!files)
            return 1;
        const QString& bookPath = files->bookPath;
        const QString& logPath = files->logPath;
        site.resetCounters();
        const Cost run =
            runProcess(files->command, {}, logPath.toStdString(), logPath.toStdString());
        if (!run.started)
            return 1;
        describe(round, "scrapy", run, wholeChapters(readFile(bookPath), site, book), reference);
        if (!run.exitedCleanly()) {
            std::fprintf(stderr, "  Scrapy exited with status %d; its log ends:\n", run.status);
            printTail(logPath, 15);
        }
        QDir::setCurrent(work.path());
        QDir(scrapyFolder).removeRecursively();
    }

    const auto summary = [&](const char* who, const Runs& runs) {
        std::printf(
            "  %-6s  median wall %7.2f s = %.3f x the floor  cpu %6.2f s  peak rss %6.1f "
            "MB  every book whole: %s  early requests in all: %d\n",
            who, median(runs.wall), median(runs.wall) / floor, median(runs.cpu),
            median(runs.peakMb), runs.allWhole ? "yes" : "NO", runs.early);
    };
    std::printf("\n");
    summary("ours", ours);
    if (!reference.wall.empty())
        summary("scrapy", reference);
    const double ratio = median(ours.wall) / floor;
    std::printf(
        "  ours: wall %.3f x the floor (goal <= 1.10: %s), early requests %d (goal 0: "
        "%s), books whole: %s\n",
        ratio, ratio <= 1.10 ? "met" : "NOT met", ours.early, ours.early == 0 ? "met" : "NOT met",
        ours.allWhole ? "met" : "NOT met");
    platform::shutdownQueues();
    QDir::setCurrent(QDir::tempPath());
    return ours.allWhole && ours.early == 0 ? 0 : 1;
}
