// `tomeloom update --all` over a library of 20 books on 4 hosts (each catalogue site of the fake
// server is a port, a host, of its own), every book grown by a few chapters, every page answering
// after a latency; prints what the run cost against the floor the hosts allow.
//
// The library is downloaded first without latency, then every book gains `added` chapters, the
// pages take `latency` ms and the real executable runs `update --all` in the library's folder.
// The fake site's counters must show only index pages and new chapters.
//
// Floors. Each host takes 8 requests at once (the engine's pace; no row of sources.json sets
// another yet) and a book's index must come before its chapters. update --all runs the books of
// one host one after another and the hosts side by side, so its floor is
//     max over hosts of  sum over its books of (1 + ceil(added / 8)) x latency,
// and the ratio against it is the goal (<= 1.10 x). The pace alone, with books of one host
// overlapping, would allow max over hosts of max(2, ceil(requests of the host / 8)) x latency;
// that figure is printed too, to show what running one host's books one after another costs.
//
//     update_all_bench [latency-ms] [added] [rounds]
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/shared/process_cost.h"
#include "tests/fakesite/fake_site.h"

namespace {

constexpr int kHosts = 4;
constexpr int kBooksPerHost = 5;
constexpr int kFirstChapters = 30;
constexpr int kPerHost = 8;

// Runs the program with `arguments` in the current folder, its output into `output`.
bench::Cost run(std::vector<std::string> arguments, const std::string& output) {
    arguments.insert(arguments.begin(), TOMELOOM_EXE);
    return bench::runProcess(arguments, std::string(), output, output + ".err");
}

// The program's exit status; -1 when it did not start or did not end by itself.
int exitStatus(const bench::Cost& cost) {
    return cost.started && WIFEXITED(cost.status) ? WEXITSTATUS(cost.status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int latency = argc > 1 ? std::atoi(argv[1]) : 200;
    const int added = argc > 2 ? std::atoi(argv[2]) : 8;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Two sites whose rules resolve chapter links against the index, two whose links are glued
    // to the site's own address, which sources.json points at the fake server.
    const std::vector<QString> sites = {QStringLiteral("棉花糖"), QStringLiteral("求书网"),
                                        QStringLiteral("笔趣阁_la"), QStringLiteral("顶点小说")};

    std::vector<bench::Cost> costs;
    double floor = 0;
    double paceFloor = 0;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir folder;
        QDir::setCurrent(folder.path());
        fakesite::FakeSite site;
        site.start();
        nlohmann::json rules = nlohmann::json::array();
        for (const QString& key : sites) {
            const tomeloom::ChapterRule rule = site.chapterRule(key);
            if (!rule.s_base_url.isEmpty())
                rules.push_back(
                    {{"site", key.toStdString()}, {"s_base_url", rule.s_base_url.toStdString()}});
        }
        std::ofstream(folder.filePath(QStringLiteral("sources.json")).toStdString())
            << rules.dump();

        std::vector<fakesite::Book> books;
        for (int h = 0; h < kHosts; ++h)
            for (int b = 0; b < kBooksPerHost; ++b) {
                const fakesite::Book book = site.addBook(
                    sites[static_cast<std::size_t>(h)],
                    QStringLiteral("书库%1之%2").arg(h + 1).arg(b + 1), kFirstChapters);
                books.push_back(book);
                const bench::Cost first =
                    run({"download", book.site.toStdString(), site.indexUrl(book).toStdString(),
                         "--name", book.name.toStdString()},
                        "download.out");
                if (exitStatus(first) != 0) {
                    std::fprintf(
                        stderr, "the first download of %s failed (%d); see %s\n",
                        book.name.toStdString().c_str(), exitStatus(first),
                        folder.filePath(QStringLiteral("download.out.err")).toStdString().c_str());
                    folder.setAutoRemove(false);
                    return 1;
                }
            }
        for (fakesite::Book& book : books)
            book = site.addBook(book.site, book.name, kFirstChapters + added);
        site.setKnobs(fakesite::PageKind::Index, {.latencyMs = latency});
        site.setKnobs(fakesite::PageKind::Chapter, {.latencyMs = latency});
        site.resetCounters();

        const bench::Cost cost = run({"update", "--all"}, "update.out");
        costs.push_back(cost);

        const int index = site.requestCount(fakesite::PageKind::Index);
        const int chapters = site.requestCount(fakesite::PageKind::Chapter);
        int hostMax = 0;
        for (const fakesite::Book& book : books)
            hostMax = std::max(
                hostMax, site.maxInFlight(QUrl(site.indexUrl(book)).authority().toStdString()));
        const double perBook = (1 + std::ceil(added / static_cast<double>(kPerHost))) * latency;
        floor = kBooksPerHost * perBook / 1000.0;
        const int hostRequests = kBooksPerHost * (1 + added);
        paceFloor = std::max(2.0, std::ceil(hostRequests / static_cast<double>(kPerHost))) *
                    latency / 1000.0;
        std::printf(
            "round %d: status %d, wall %.3f s (%.3f x the floor of %.3f s; %.3f x the pace "
            "alone's %.3f s), CPU %.3f s, peak memory %.1f MB\n",
            round + 1, exitStatus(cost), cost.wall, cost.wall / floor, floor, cost.wall / paceFloor,
            paceFloor, cost.cpu, cost.peakMb);
        std::printf(
            "  requests: %d index pages (expected %zu), %d chapters (expected %zu), %d in all; "
            "at most %d at once to one host, %d index pages at once across hosts\n",
            index, books.size(), chapters, books.size() * static_cast<std::size_t>(added),
            site.totalRequests(), hostMax, site.maxInFlight(fakesite::PageKind::Index));
        if (index != static_cast<int>(books.size()) ||
            chapters != static_cast<int>(books.size()) * added ||
            site.totalRequests() != index + chapters)
            std::printf("  WRONG: requests beyond the index pages and the new chapters\n");
        std::ifstream summary("update.out");
        std::string line, last;
        while (std::getline(summary, line))
            last = line;
        std::printf("  summary: %s\n", last.c_str());
        QDir::setCurrent(QDir::tempPath());
    }
    std::sort(costs.begin(), costs.end(),
              [](const bench::Cost& a, const bench::Cost& b) { return a.wall < b.wall; });
    const bench::Cost& median = costs[costs.size() / 2];
    std::printf(
        "%d books on %d hosts, %d new chapters each, %d ms a page: wall min %.3f / median %.3f s "
        "= %.3f / %.3f x the floor %.3f s (goal <= 1.10 x); CPU median %.3f s; peak memory median "
        "%.1f MB\n",
        kHosts * kBooksPerHost, kHosts, added, latency, costs.front().wall, median.wall,
        costs.front().wall / floor, median.wall / floor, floor, median.cpu, median.peakMb);
    return 0;
}
