// A rules file at work: real search and download job processes of the program, started in a
// folder whose sources.json mends one built-in site and adds one, against the fake sites.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <nlohmann/json.hpp>

#include "app/main_run.h"
#include "common/job_message.h"
#include "common/novel_source_data.h"
#include "common/sources_file.h"
#include "platform/message_queue.h"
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
