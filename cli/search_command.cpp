/*
 * Searches one site or all known sites at once and prints the hits. The arguments are checked in
 * full before any work starts; then each site gets its own thread and its own SiteHits slot,
 * filled by searchSite. After all threads are joined, the main thread alone reads the slots and
 * writes JSON lines or a table. A failed site is named through err and does not stop the others.
 */
#include "cli/search_command.h"

#include <mutex>
#include <optional>
#include <thread>

#include "backend/main_run.h"
#include "catalogue/novel_source_data.h"
#include "catalogue/search_keyword.h"
#include "cli/command_support.h"
#include "cli/json_lines.h"
#include "cli/terminal_table.h"
#include "jobs/search.h"
#include "store/settings_in_force.h"

namespace tomeloom::cli {

const char* const kSearchUsage =
    "用法：tomeloom search <网站|all> <书名> [--json]\n"
    "\n"
    "在一个网站搜索小说；网站写 all 时同时搜索全部网站。结果按列对齐列出：书名、作者、\n"
    "最新章节、更新时间和目录页地址（全部网站时还有网站）。\n"
    "  --json   每个结果一行 JSON，便于其他程序读取\n"
    "有结果时退出状态为 0，没有结果或搜索失败时为 1。\n";

namespace {

// One site's result. `failed` tells a search that broke off from one that found nothing, as `hits`
// is empty in both cases.
struct SiteHits {
    QString site;
    HitList hits;
    bool failed = false;
};

// One site's search with the search job's own code, in this process, telling what it met as a
// search of that site from the window does.
SiteHits searchSite(const QString& site, const QString& keyword, bool bothScripts) {
    SiteHits found{site, {}, false};
    jobs::SearchRequest request;
    request.site = site;
    request.keyword = keyword;
    request.alsoOtherScript = bothScripts;
    // HitSink takes a mutex along with the list it fills. This one is local to the call, so
    // searches of different sites never wait for each other here.
    std::mutex lock;
    jobs::HitSink hits(found.hits, lock);
    const std::optional<jobs::SearchFailure> failure = jobs::searchSite(request, hits);
    // Before the clearing below, since it is given the hits as well as the failure.
    showSearchBox(failure, found.hits);
    if (failure) {
        // Hits gathered before the failure are dropped, so a failed site adds no partial results.
        found.hits.clear();
        found.failed = true;
    }
    return found;
}

}  // namespace

int searchCommand(const std::vector<QString>& args) {
    bool json = false;
    CommandLineOptions options;
    options.flag(QStringLiteral("--json"), [&json] { json = true; });
    const ParsedArguments parsed = options.parse(args);
    if (!parsed.problem.isEmpty())
        return usageError(parsed.problem, kSearchUsage);
    const std::vector<QString>& words = parsed.words;
    if (words.size() != 2)
        return usageError(QStringLiteral("search 需要网站和书名两个参数"), kSearchUsage);
    const QString& site = words[0];
    const QString& keyword = words[1];
    const QStringList known = novel_source().keys();
    // Matched exactly: "ALL" is taken for a site name and refused unless the catalogue has it.
    const bool everySite = site == QLatin1String("all");
    if (!everySite && !known.contains(site))
        return usageError(QStringLiteral("未知的网站：%1（可用：%2，或 all）")
                              .arg(site, known.join(QStringLiteral("、"))),
                          kSearchUsage);
    // The window's rule and words; a title of spaces alone finds nothing either.
    if (keywordTooShort(keyword) || keyword.trimmed().isEmpty())
        return usageError(keywordTooShortText(), kSearchUsage);

    startWork();
    const QStringList sites = everySite ? known : QStringList{site};
    const bool bothScripts = settingsInForce().searchBothScripts;
    // Sized before the threads start and not resized after: each thread writes its own element, so
    // the vector needs no lock.
    std::vector<SiteHits> found(static_cast<std::size_t>(sites.size()));
    {
        std::vector<std::thread> searches;
        // `i` is captured by value because the loop goes on changing it while the threads run; the
        // rest is captured by reference and outlives them through the join below. `sites` is
        // const, so indexing it from several threads cannot detach the list.
        for (int i = 0; i < sites.size(); ++i)
            searches.emplace_back([&, i] {
                found[static_cast<std::size_t>(i)] = searchSite(sites[i], keyword, bothScripts);
            });
        // Every thread has to be joined before the vector goes out of scope, since destroying a
        // joinable std::thread ends the program; the join also makes the slots ready to read.
        for (std::thread& thread : searches)
            thread.join();
    }

    int hits = 0;
    QList<QStringList> rows;
    // Output follows the order of `sites`, not the order in which the searches ended.
    for (const SiteHits& one : found) {
        if (one.failed)
            err(QStringLiteral("%1：搜索失败\n").arg(one.site));
        for (const Hit& hit : one.hits) {
            ++hits;
            // name, url, author, latest chapter, update time
            const SearchHitLine line{one.site,     hit.value(0), hit.value(2),
                                     hit.value(3), hit.value(4), hit.value(1)};
            if (json) {
                outJsonLine(line.toJson());
                continue;
            }
            QStringList row;
            // The site column exists only for "all"; the header below makes the same test, so both
            // have six columns then and five otherwise.
            if (everySite)
                row << one.site;
            row << line.name << line.author << line.latest << line.updated << line.url;
            rows << row;
        }
    }
    if (!json && !rows.isEmpty()) {
        QStringList header;
        if (everySite)
            header << QStringLiteral("网站");
        header << QStringLiteral("书名") << QStringLiteral("作者") << QStringLiteral("最新章节")
               << QStringLiteral("更新时间") << QStringLiteral("目录页地址");
        out(alignedTable(header, rows));
    }
    if (hits == 0)
        err(QStringLiteral("没有搜索到结果\n"));
    // One hit from any site is enough for success, even when other sites failed.
    return hits > 0 ? kStatusDone : kStatusFailed;
}

}  // namespace tomeloom::cli
