// A rules file at work: real search and download job processes of the program, started in a
// folder whose sources.json mends one built-in site and adds one, against the fake sites.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "backend/main_run.h"
#include "catalogue/novel_source_data.h"
#include "catalogue/sources_file.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/fakesite/fake_site.h"
#include "tests/testing/job_process.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using Json = nlohmann::ordered_json;

namespace {

const QString kBiz = QStringLiteral("笔趣阁_biz");
const QString kNewSite = QStringLiteral("新笔趣阁");

class SourcesAtWork : public ::testing::Test {
protected:
    void SetUp() override {
        site.start();
        QDir().mkdir(QStringLiteral("log"));
    }
    void TearDown() override { platform::shutdownQueues(); }

    // Runs one job process on `message`; returns what it put on the result queue.
    JobMessage runJob(const JobMessage& message) {
        QProcess job;
        EXPECT_TRUE(testing_support::startJobProcess(job, QStringLiteral(TOMELOOM_EXE), dir.path(),
                                                     MainRun::attach(download, result)));
        job.write(QByteArray::fromStdString(encodeMessage(message)));
        EXPECT_TRUE(job.waitForBytesWritten(30000));
        job.closeWriteChannel();
        const JobMessage answer = decodeMessage(result.take()).value_or(JobMessage());
        EXPECT_TRUE(job.waitForFinished(60000));
        return answer;
    }

    fakesite::FakeSite site;
    testing_support::TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
};

}  // namespace

TEST_F(SourcesAtWork, JobsReadTheMendedAndTheAddedSite) {
    // The built-in 笔趣阁_biz glues its chapter links onto its real host; the file moves that host
    // to the fake site. The new site is the same site under another name, searched there too.
    const QString origin = site.origin(QStringLiteral("www.biquge.biz"));
    Json rows =
        Json::parse(exportSources(builtinNovelSource(), builtinCrawlSource()).toStdString());
    Json added = rows.at(4);
    ASSERT_EQ(added.at("site"), kBiz.toStdString());
    added["site"] = kNewSite.toStdString();
    const SearchRule fakeSearch = site.searchRule(kBiz);
    added["re_url"] = fakeSearch.re_url.toStdString();
    added["base_url"] = fakeSearch.base_url.toStdString();
    added["s_base_url"] = origin.toStdString();
    Json file = Json::array();
    file.push_back({{"site", kBiz.toStdString()}, {"s_base_url", origin.toStdString()}});
    file.push_back({{"site", "求书网"}, {"isByte", "no"}});
    file.push_back(added);
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")),
                               QByteArray::fromStdString(file.dump(2)));

    const fakesite::Book mended = site.addBook(kBiz, QStringLiteral("改过的站"), 4);
    const JobMessage first =
        runJob(makeDownloadRecord(mended.name, site.indexUrl(mended), kBiz, QStringLiteral("--")));
    EXPECT_EQ(first["download_flag"], 2);
    EXPECT_EQ(testing_support::readFile(textField(first, "novel_path")),
              site.expectedNovelFile(mended));

    const JobMessage search = runJob(makeSearchRequest(QStringLiteral("新来的书"), kNewSite));
    const HitList hits = hitsOf(search);
    const std::vector<fakesite::Hit> expected = site.expectedHits(kBiz, QStringLiteral("新来的书"));
    ASSERT_EQ(static_cast<std::size_t>(hits.size()), expected.size());
    for (int i = 0; i < hits.size(); ++i)
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(hits[i][k],
                      expected[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)])
                << i << " " << k;

    const fakesite::Book book = site.addBook(kBiz, QStringLiteral("新来的书"), 3);
    const JobMessage second =
        runJob(makeDownloadRecord(book.name, hits.front()[1], kNewSite, QStringLiteral("--")));
    EXPECT_EQ(second["download_flag"], 2);
    EXPECT_EQ(testing_support::readFile(textField(second, "novel_path")),
              site.expectedNovelFile(book));

    // The bad row was skipped with its line in the log; the good rows around it still applied.
    const QString log = QString::fromUtf8(testing_support::readDailyLogs());
    EXPECT_TRUE(log.contains(QStringLiteral("求书网")) && log.contains(QStringLiteral("isByte")))
        << log.toStdString();
}

namespace {

using Clock = std::chrono::steady_clock;

// A request may reach the site a moment sooner after the one before it than the crawl sent it:
// the gap is the crawl's, the arrival times are the server's.
constexpr std::chrono::milliseconds kSlack{30};

// The row of `key` as the fake site serves it, every address pointing there.
Json fakeRow(const fakesite::FakeSite& site, const QString& key) {
    const Json rows =
        Json::parse(exportSources(site.searchRules(), site.chapterRules()).toStdString());
    for (const Json& row : rows)
        if (row.at("site") == key.toStdString())
            return row;
    ADD_FAILURE() << "no row " << key.toStdString();
    return Json::object();
}

// The least gap between two requests that reached one host, for each host that got two.
std::map<std::string, std::chrono::milliseconds> leastGaps(
    const std::vector<fakesite::RecordedRequest>& requests) {
    std::map<std::string, std::vector<Clock::time_point>> arrivals;
    for (const fakesite::RecordedRequest& request : requests)
        arrivals[request.host].push_back(request.arrived);
    std::map<std::string, std::chrono::milliseconds> out;
    for (auto& [host, times] : arrivals) {
        std::sort(times.begin(), times.end());
        for (std::size_t i = 1; i < times.size(); ++i) {
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
            if (!out.count(host) || gap < out[host])
                out[host] = gap;
        }
    }
    return out;
}

}  // namespace

// A row that asks for a gentler pace gets it on every host of its site, in the download and in
// the search alike; the same row without the pace fields goes as fast as ever.
TEST_F(SourcesAtWork, ARowsPaceHoldsEachHostOfItsSite) {
    struct Case {
        const char* what;
        std::optional<int> concurrency;
        std::optional<int> delayMs;
    };
    const Case cases[] = {{"two at once, 100 ms apart", 2, 100}, {"no pace of its own", {}, {}}};
    site.setResultPages(4);
    int n = 0;
    for (const Case& c : cases) {
        Json row = fakeRow(site, kBiz);
        if (c.concurrency)
            row["s_concurrency"] = *c.concurrency;
        if (c.delayMs)
            row["s_delay_ms"] = *c.delayMs;
        testing_support::writeFile(dir.file(QStringLiteral("sources.json")),
                                   QByteArray::fromStdString(Json::array({row}).dump(2)));
        // Slow chapters: while one is answered the crawl has time to send the next ones, so a
        // crawl of eight at once has them all out, and one of two at a time never has a third.
        const fakesite::Book book =
            site.addBook(kBiz, QStringLiteral("慢慢来%1").arg(++n), 8, {}, 300);
        site.resetCounters();
        const JobMessage done =
            runJob(makeDownloadRecord(book.name, site.indexUrl(book), kBiz, QStringLiteral("--")));
        EXPECT_EQ(done["download_flag"], 2) << c.what;
        EXPECT_EQ(testing_support::readFile(textField(done, "novel_path")),
                  site.expectedNovelFile(book))
            << c.what;
        const std::vector<fakesite::RecordedRequest> fetched = site.requests();
        ASSERT_EQ(fetched.size(), 9u) << c.what;  // the index and eight chapters
        const std::string chapterHost = fetched.back().host;
        const auto gaps = leastGaps(fetched);
        ASSERT_TRUE(gaps.count(chapterHost)) << c.what;
        if (c.concurrency) {
            for (const auto& [host, gap] : gaps) {
                EXPECT_LE(site.maxInFlight(host), *c.concurrency) << c.what << " " << host;
                EXPECT_GE(gap, std::chrono::milliseconds(*c.delayMs) - kSlack)
                    << c.what << " " << host;
            }
            EXPECT_EQ(site.maxInFlight(chapterHost), *c.concurrency) << c.what;
        } else {
            EXPECT_GT(site.maxInFlight(chapterHost), 2) << c.what;
            EXPECT_LE(site.maxInFlight(chapterHost), 8) << c.what;
            EXPECT_LT(gaps.at(chapterHost), std::chrono::milliseconds(50)) << c.what;
        }
        // The crawl log tells the pace the download went at.
        const QString log =
            QString::fromUtf8(testing_support::readDailyLogs(QStringLiteral("crawl")));
        const QString pace = c.concurrency ? QStringLiteral(
                                                 "CONCURRENT_REQUESTS_PER_HOST=2, "
                                                 "DOWNLOAD_DELAY=0.1s")
                                           : QStringLiteral(
                                                 "CONCURRENT_REQUESTS_PER_HOST=8, "
                                                 "DOWNLOAD_DELAY=0s");
        EXPECT_TRUE(log.contains(pace)) << c.what << log.toStdString();
        QDir(QStringLiteral("log")).removeRecursively();
        QDir().mkdir(QStringLiteral("log"));

        // The search reads its four result pages in two crawls; the gap holds across them.
        site.resetCounters();
        const JobMessage search = runJob(makeSearchRequest(book.name, kBiz));
        EXPECT_EQ(hitsOf(search).size(), 4 * 3) << c.what;
        const std::vector<fakesite::RecordedRequest> searched = site.requests();
        ASSERT_EQ(searched.size(), 4u) << c.what;
        const std::string searchHost = searched.front().host;
        const auto searchGaps = leastGaps(searched);
        if (c.concurrency) {
            EXPECT_LE(site.maxInFlight(searchHost), *c.concurrency) << c.what;
            EXPECT_GE(searchGaps.at(searchHost), std::chrono::milliseconds(*c.delayMs) - kSlack)
                << c.what;
        } else {
            // The further pages go out together.
            EXPECT_LT(searchGaps.at(searchHost), std::chrono::milliseconds(50)) << c.what;
        }
    }
}
