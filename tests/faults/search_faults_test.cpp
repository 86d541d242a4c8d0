// Search jobs against a paging site that misbehaves, first on its first result page, then on its
// further pages only. Whatever the site does, the job ends within its time-outs, puts exactly one
// search result (after any box it shows) and keeps the hits of every page it could read.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>

#include "backend/main_run.h"
#include "common/working_files.h"
#include "platform/message_box.h"
#include "tests/faults/fault_kit.h"
#include "tests/testing/http_fetch.h"
#include "tests/testing/temp_dir.h"
#include "web/form_encoding.h"
#include "web/text_codec.h"

namespace {

using namespace std::chrono_literals;
using faults::Bait;
using tomeloom::HitList;
using tomeloom::JobMessage;

const QString kPagedSite = QStringLiteral("笔趣阁_biz");
const QString kGbkPagedSite = QStringLiteral("全本小说网");
const QString kKeyword = QStringLiteral("斗破苍穹");
constexpr int kPages = 3;

enum class Where { FirstPage, FurtherPages };

enum class Outcome {
    Failed,         // `data` the empty text, after a warning box
    NoHits,         // an empty list, after the box "未搜索到结果"
    FirstPageOnly,  // the further pages added nothing
    AllButOnePage,  // one further page added nothing
    AllPages,
};

struct SearchCase {
    const char* name;
    Where where;
    faults::KnobMaker knobs;
    Outcome outcome;
    const char* box = nullptr;   // the warning box's text, where it is fixed
    const char* echo = nullptr;  // a line the job writes to standard output
    // The job waited out a time-out of this length before it gave the page up.
    std::chrono::milliseconds waited{0};
    std::chrono::seconds limit{15};  // the job has ended by then
    QString site = kPagedSite;
};

void PrintTo(const SearchCase& c, std::ostream* out) {
    *out << c.name;
}

struct Box {
    QString text;
    QString caption;
    platform::MessageBoxIcon icon;
};

HitList pageHits(fakesite::FakeSite& site, const QString& siteKey, int page) {
    HitList hits;
    for (const fakesite::Hit& hit : site.expectedHits(siteKey, kKeyword, page))
        hits << QStringList(hit.begin(), hit.end());
    return hits;
}

class SearchFaults : public ::testing::TestWithParam<SearchCase> {
protected:
    void SetUp() override {
        tomeloom::prepareWorkingFiles();
        site.setResultPages(kPages);
        site.start();
        rules = site.searchRules();
    }
    void TearDown() override {
        platform::setMessageBoxHandler({});
        platform::shutdownQueues();
    }

    // The address of a result page, as the job fills its site's template.
    QString pageUrl(const QString& siteKey, int page) const {
        const tomeloom::SearchRule& rule = *rules.find(siteKey);
        const QString coding = rule.isByte ? QStringLiteral("gbk") : QStringLiteral("utf-8");
        const QString pair = QString::fromLatin1(
            tomeloom::formPair(rule.re_field.toUtf8(), *tomeloom::encodeText(kKeyword, coding)));
        QString url = rule.re_url;
        url.replace(url.indexOf(QStringLiteral("{}")), 2, pair);
        if (const int slot = url.indexOf(QStringLiteral("{}")); slot >= 0)
            url.replace(slot, 2, QString::number(page));
        return url;
    }

    // A result page saved as a local file: what a redirect to a file: address would offer.
    Bait writeBait(const QString& siteKey, int page) {
        tomeloom::HttpRequest request;
        request.url = pageUrl(siteKey, page);
        const tomeloom::HttpResponse answer = tomeloom::httpFetch(request);
        EXPECT_TRUE(answer.ok() && !answer.body.isEmpty()) << answer.error.toStdString();
        const QString path = dir.file(QStringLiteral("bait.html"));
        testing_support::writeFile(path, answer.body);
        site.resetCounters();
        return Bait{QUrl::fromLocalFile(path).toString()};
    }

    testing_support::TempCurrentDir dir;
    fakesite::FakeSite site;
    tomeloom::SearchRuleTable rules;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
};

TEST_P(SearchFaults, EndsInTimeWithOneResultOfEveryReadablePage) {
    const SearchCase& c = GetParam();
    const std::string searchPath = faults::pathOf(pageUrl(c.site, 1));
    const fakesite::Knobs knobs = c.knobs(writeBait(c.site, c.where == Where::FirstPage ? 1 : 2));

    // Further pages share their path with the first one, so the fault spares the first request.
    fakesite::Knobs armed = knobs;
    if (c.where == Where::FurtherPages)
        armed.afterRequests = 1;
    site.setKnobs(searchPath, armed);

    // The job shows its boxes on the thread that puts its result: a mark put as the user closes a
    // box comes through after anything the job put before it, and before anything it puts later.
    const std::string boxClosed = tomeloom::encodeMessage(JobMessage{{"type", "0"}, {"box", 1}});
    std::mutex lock;
    std::vector<Box> boxes;
    platform::setMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) {
            std::lock_guard guard(lock);
            boxes.push_back({QString::fromStdString(text), QString::fromStdString(caption), icon});
            result.put(boxClosed);
        });
    faults::ResultCollector collector(result);

    tomeloom::MainRun job = tomeloom::MainRun::attach(download, result);
    job.setSearchRules(&rules);
    QElapsedTimer clock;
    clock.start();
    testing::internal::CaptureStdout();
    job.search(tomeloom::makeSearchRequest(kKeyword, c.site));
    const QString echoed = QString::fromStdString(testing::internal::GetCapturedStdout());
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());

    EXPECT_LE(elapsed, c.limit);
    EXPECT_GE(elapsed, c.waited);
    std::vector<std::string> messages;
    int boxesBeforeResult = -1;
    int closedBoxes = 0;
    for (const std::string& taken : collector.drain()) {
        if (taken == boxClosed) {
            ++closedBoxes;
            continue;
        }
        if (boxesBeforeResult < 0)
            boxesBeforeResult = closedBoxes;
        messages.push_back(taken);
    }
    ASSERT_FALSE(messages.empty()) << "no search result";
    const std::optional<JobMessage> message = faults::onlyMessage(messages);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(tomeloom::messageType(*message), QStringLiteral("1"));
    if (c.echo) {
        EXPECT_TRUE(echoed.contains(QString::fromUtf8(c.echo))) << echoed.toStdString();
    }

    std::lock_guard guard(lock);
    EXPECT_EQ(boxesBeforeResult, static_cast<int>(boxes.size()))
        << "the result goes out only after the user has closed the box";
    const JobMessage& data = (*message)["data"];
    switch (c.outcome) {
        case Outcome::Failed:
            EXPECT_EQ(data, "");
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Warning);
            EXPECT_EQ(boxes[0].caption, QStringLiteral("信息"));
            if (c.box) {
                // The line the user always read, then why, on a line of its own.
                EXPECT_EQ(boxes[0].text.section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(c.box));
                EXPECT_FALSE(boxes[0].text.section(QLatin1Char('\n'), 1).isEmpty());
            }
            return;
        case Outcome::NoHits:
            EXPECT_EQ(data, JobMessage::array());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Information);
            EXPECT_EQ(boxes[0].text, QStringLiteral("未搜索到结果"));
            return;
        default:
            break;
    }

    // The first page's block comes first; each further page that could be read adds its block
    // whole, in the order the pages finished.
    EXPECT_TRUE(boxes.empty());
    const HitList hits = tomeloom::hitsOf(*message);
    const HitList first = pageHits(site, c.site, 1);
    ASSERT_GE(hits.size(), first.size());
    EXPECT_EQ(hits.mid(0, first.size()), first);
    std::vector<int> blocks;
    for (qsizetype at = first.size(); at < hits.size();) {
        int page = 2;
        for (; page <= kPages; ++page) {
            const HitList block = pageHits(site, c.site, page);
            if (hits.mid(at, block.size()) == block)
                break;
        }
        ASSERT_LE(page, kPages) << "hits that belong to no page at position " << at;
        blocks.push_back(page);
        at += pageHits(site, c.site, page).size();
    }
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::unique(blocks.begin(), blocks.end()), blocks.end()) << "a page added twice";
    const std::size_t further = kPages - 1;
    switch (c.outcome) {
        case Outcome::FirstPageOnly:
            EXPECT_EQ(blocks.size(), 0u);
            break;
        case Outcome::AllButOnePage:
            EXPECT_EQ(blocks.size(), further - 1);
            break;
        default:
            EXPECT_EQ(blocks.size(), further);
            break;
    }
}

constexpr auto kFirstTimeout = 10s;
constexpr auto kPageTimeout = 5s;

faults::KnobMaker fixed(fakesite::Knobs knobs) {
    return [knobs](const Bait&) { return knobs; };
}
const faults::KnobMaker kToBait = [](const Bait& bait) { return faults::redirectTo(bait.fileUrl); };

// Pieces of about a third of a result page, each well within the page time-out, the whole page
// well beyond it: the time-out guards each wait, not the whole transfer.
const faults::KnobMaker kSteadyDrip = fixed(faults::drip(1200, 2000));

const SearchCase kCases[] = {
    // The first page: a broken connection is the one failure the user is told to retry.
    {"FirstRefused", Where::FirstPage, fixed(faults::refuse()), Outcome::Failed, "请求超时,请重试",
     "连接超时"},
    {"FirstReset", Where::FirstPage, fixed(faults::resetMidBody()), Outcome::Failed,
     "请求超时,请重试", "连接超时"},
    {"FirstDripPastTimeout", Where::FirstPage, fixed(faults::dripPast(kFirstTimeout, 1024)),
     Outcome::Failed, "请求超时,请重试", "连接超时", kFirstTimeout - 1s, kFirstTimeout + 3s},
    // Asked again by the crawl engine: the second answer is the result page.
    {"First503Once", Where::FirstPage, fixed(faults::status(503, 1)), Outcome::AllPages},
    // Asked again after each Retry-After of a second, then given up as rate-limited.
    {"First429", Where::FirstPage, fixed(faults::status(429, -1)), Outcome::Failed,
     "网站限流,请稍后重试", "网站限流", 2000ms},
    {"FirstGarbage", Where::FirstPage, fixed(faults::garbage()), Outcome::NoHits, nullptr,
     "暂无搜索结果"},
    {"FirstTruncatedGzip", Where::FirstPage, fixed(faults::truncatedGzip()), Outcome::Failed},
    {"FirstRedirectLoop", Where::FirstPage, fixed(faults::redirectLoop()), Outcome::Failed},
    {"FirstRedirectToFile", Where::FirstPage, kToBait, Outcome::Failed},
    {"FirstHuge", Where::FirstPage, fixed(faults::huge(faults::kSearchCap + faults::kJustAbove)),
     Outcome::Failed},
    {"FirstHugeUnpacked", Where::FirstPage,
     fixed(faults::huge(faults::kSearchCap + faults::kJustAbove, true)), Outcome::Failed},
    {"FirstEmptyBody", Where::FirstPage, fixed(faults::emptyBody()), Outcome::Failed},
    // The site's own coding wins over whatever the page declares.
    {"FirstWrongCharset", Where::FirstPage, fixed(faults::declaredCharset("gbk")),
     Outcome::AllPages},
    {"FirstWrongCharsetOnGbkSite", Where::FirstPage, fixed(faults::declaredCharset("utf-8")),
     Outcome::AllPages, nullptr, nullptr, 0s, 15s, kGbkPagedSite},

    // Further pages: each one that fails adds nothing; the job and the other pages go on.
    {"FurtherRefused", Where::FurtherPages, fixed(faults::refuse()), Outcome::FirstPageOnly,
     nullptr, "线程连接超时"},
    {"FurtherReset", Where::FurtherPages, fixed(faults::resetMidBody()), Outcome::FirstPageOnly,
     nullptr, "线程连接超时"},
    {"FurtherDripPastTimeout", Where::FurtherPages, fixed(faults::dripPast(kPageTimeout, 1024)),
     Outcome::FirstPageOnly, nullptr, nullptr, kPageTimeout - 1s, kPageTimeout + 4s},
    {"FurtherSteadyDripBeyondTimeout", Where::FurtherPages, kSteadyDrip, Outcome::AllPages, nullptr,
     nullptr, kPageTimeout + 1s, 25s},
    {"Further503Once", Where::FurtherPages, fixed(faults::status(503, 1)), Outcome::AllPages},
    {"Further429", Where::FurtherPages, fixed(faults::status(429, -1)), Outcome::FirstPageOnly},
    {"FurtherGarbage", Where::FurtherPages, fixed(faults::garbage()), Outcome::FirstPageOnly},
    {"FurtherTruncatedGzip", Where::FurtherPages, fixed(faults::truncatedGzip()),
     Outcome::FirstPageOnly},
    {"FurtherRedirectLoop", Where::FurtherPages, fixed(faults::redirectLoop()),
     Outcome::FirstPageOnly},
    {"FurtherRedirectToFile", Where::FurtherPages, kToBait, Outcome::FirstPageOnly},
    {"FurtherHuge", Where::FurtherPages,
     fixed(faults::huge(faults::kSearchCap + faults::kJustAbove)), Outcome::FirstPageOnly},
    {"FurtherHugeUnpacked", Where::FurtherPages,
     fixed(faults::huge(faults::kSearchCap + faults::kJustAbove, true)), Outcome::FirstPageOnly},
    {"FurtherEmptyBody", Where::FurtherPages, fixed(faults::emptyBody()), Outcome::FirstPageOnly},
    {"FurtherWrongCharset", Where::FurtherPages, fixed(faults::declaredCharset("gbk")),
     Outcome::AllPages},
};

INSTANTIATE_TEST_SUITE_P(Faults, SearchFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
