#include "jobs/site_check.h"

#include <QElapsedTimer>
#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.h"
#include "crawler/crawl_settings.h"
#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_item.h"
#include "engine/crawl_engine.h"
#include "engine/curl_global.h"
#include "jobs/search.h"

namespace tomeloom::jobs {
namespace {

// The novel spider as a download runs it, told to fetch no chapter but the first, and with an
// ear on its index request: a download does not need to know why the index failed, the check
// does.
class CheckSpider : public Spider {
public:
    CheckSpider(NovelSpider& spider, QString& indexError)
        : spider_(spider), indexError_(indexError) {}
    QString name() const override { return spider_.name(); }
    QStringList allowedDomains() const override { return spider_.allowedDomains(); }
    std::vector<Request> startRequests() override {
        std::vector<Request> requests = spider_.startRequests();
        for (Request& request : requests)
            request.errback = [this](const QString& reason) { indexError_ = reason; };
        return requests;
    }

private:
    NovelSpider& spider_;
    QString& indexError_;
};

// Keeps the chapter the spider turned out.
class ChapterCatcher : public Pipeline {
public:
    Item processItem(Item item, Spider&) override {
        if (const auto* chapter = std::any_cast<TomeloomcrawlItem>(&item))
            caught = *chapter;
        return item;
    }
    std::optional<TomeloomcrawlItem> caught;
};

// Index and first chapter of the book at `hit`, into `row`; whether both were read.
bool readBook(const QString& site, const Hit& hit, const ChapterRuleTable& chapterRules,
              const SiteCheckSettings& checkSettings, SiteCheckRow& row) {
    std::optional<int> chapters;
    QString indexError;
    QString chapterError;
    auto catcher = std::make_shared<ChapterCatcher>();
    try {
        EngineSettings settings = loadCrawlSettings();
        settings.downloadTimeout = checkSettings.pageTimeout;
        settings.retryTimes = checkSettings.retryTimes;
        applySitePace(settings, chapterRules.find(site));
        NovelSpider spider(CrawlParameter{site, hit.value(0), hit.value(1)}, chapterRules);
        spider.chooseChapters = [&chapters](const std::vector<store::ChapterLink>& links) {
            chapters = static_cast<int>(links.size());
            return links.empty() ? std::set<int>() : std::set<int>{links.front().num};
        };
        spider.chapterFailed = [&chapterError](int, const QString& reason) {
            chapterError = reason;
        };
        CheckSpider check(spider, indexError);
        CrawlEngine engine(settings);
        engine.addPipeline(catcher);
        engine.crawl(check);
    } catch (const std::exception& error) {
        row.index = QString::fromUtf8(error.what());
        return false;
    }

    if (!chapters) {
        row.index = QStringLiteral("目录页无法读取") +
                    (indexError.isEmpty() ? QString() : QStringLiteral("：") + indexError);
        return false;
    }
    if (*chapters == 0) {
        row.index = QStringLiteral("目录中没有章节");
        return false;
    }
    row.index = QStringLiteral("%1 章").arg(*chapters);
    if (!catcher->caught) {
        row.chapter = QStringLiteral("章节页无法读取") +
                      (chapterError.isEmpty() ? QString() : QStringLiteral("：") + chapterError);
        return false;
    }
    const qsizetype characters = catcher->caught->chapter_content.toUcs4().size();
    if (characters == 0) {
        row.chapter = QStringLiteral("章节正文为空");
        return false;
    }
    row.chapter = QStringLiteral("%1 字").arg(characters);
    return true;
}

}  // namespace

SiteCheckRow checkSite(const QString& site, const QString& keyword,
                       const SearchRuleTable& searchRules, const ChapterRuleTable& chapterRules,
                       const SiteCheckSettings& settings) {
    QElapsedTimer timer;
    timer.start();
    SiteCheckRow row;
    row.site = site;
    row.index = QStringLiteral("--");
    row.chapter = QStringLiteral("--");

    SearchRequest search;
    search.site = site;
    search.keyword = keyword;
    search.searchRules = &searchRules;
    search.chapterRules = &chapterRules;
    HitList found;
    std::mutex foundLock;
    HitSink hits(found, foundLock);
    if (const auto failure = searchSite(search, hits)) {
        row.search = failure->reason;
    } else if (found.isEmpty()) {
        row.search = QStringLiteral("未搜索到结果");
    } else {
        row.search = QStringLiteral("%1 条结果").arg(found.size());
        // The search's requests were all sent before it returned; the book's first keeps the
        // gap the site asks for, as the search's own crawls keep it among themselves.
        if (const ChapterRule* rule = chapterRules.find(site); rule && rule->s_delay_ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(*rule->s_delay_ms));
        row.passed = readBook(site, found.first(), chapterRules, settings, row);
    }
    row.time =
        QStringLiteral("%1 秒").arg(static_cast<double>(timer.elapsed()) / 1000.0, 0, 'f', 1);
    return row;
}

std::vector<SiteCheckRow> checkSites(const QString& keyword, const SearchRuleTable& searchRules,
                                     const ChapterRuleTable& chapterRules,
                                     const std::function<void(const SiteCheckRow&)>& onRow,
                                     const SiteCheckSettings& settings) {
    // Before the sites' threads may use libcurl at the same time.
    initCurlGlobally();
    std::vector<SiteCheckRow> rows(searchRules.size());
    // Rows are handed on from this thread, in the order the sites finish: a message each site's
    // thread put itself could overtake the end of the check, which this thread puts.
    std::mutex lock;
    std::condition_variable finished;
    std::deque<std::size_t> ready;
    std::vector<std::thread> threads;
    std::size_t i = 0;
    for (const auto& [site, rule] : searchRules) {
        threads.emplace_back([&, site = site, slot = i] {
            SiteCheckRow row;
            try {
                row = checkSite(site, keyword, searchRules, chapterRules, settings);
            } catch (const std::exception& error) {
                row.site = site;
                row.search = QString::fromUtf8(error.what());
                row.index = row.chapter = row.time = QStringLiteral("--");
            }
            std::lock_guard guard(lock);
            rows[slot] = row;
            ready.push_back(slot);
            finished.notify_one();
        });
        ++i;
    }
    for (std::size_t handed = 0; handed < threads.size(); ++handed) {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return !ready.empty(); });
        const SiteCheckRow row = rows[ready.front()];
        ready.pop_front();
        guard.unlock();
        if (onRow)
            onRow(row);
    }
    for (std::thread& thread : threads)
        thread.join();
    return rows;
}

}  // namespace tomeloom::jobs
