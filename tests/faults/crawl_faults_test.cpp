// Download jobs against a site that misbehaves on a book's index page, on one chapter page or on
// every chapter page. The job ends, puts exactly one record, and the novel file holds every
// chapter that could be fetched, byte for byte; when none could, there is no file and the record
// says so. The slow faults run the job's own crawl (same settings, spider and collector) with the
// engine's time-out shortened, since the job itself crawls with the engine's default of minutes.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "backend/main_run.h"
#include "common/working_files.h"
#include "crawler/crawl_settings.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "engine/crawl_engine.h"
#include "tests/faults/crawl_kit.h"
#include "tests/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using faults::Bait;
using faults::Shape;
using faults::Target;

const QString kSite = QStringLiteral("棉花糖");
const QString kStarted = QStringLiteral("2024-05-06 07:08:09");
constexpr auto kShortTimeout = 1500ms;

struct CrawlCase {
    const char* name;
    Target target;
    faults::KnobMaker knobs;
    Shape shape;
    bool slow = false;  // a fault that only a time-out ends
};

void PrintTo(const CrawlCase& c, std::ostream* out) {
    *out << c.name;
}

class CrawlFaults : public ::testing::TestWithParam<CrawlCase> {
protected:
    void SetUp() override {
        tomeloom::prepareWorkingFiles();
        site.start();
        rules = site.chapterRules();
    }
    void TearDown() override { platform::shutdownQueues(); }

    testing_support::TempCurrentDir dir;
    fakesite::FakeSite site;
    tomeloom::ChapterRuleTable rules;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
};

TEST_P(CrawlFaults, KeepsEveryChapterThatCouldBeFetched) {
    const CrawlCase& c = GetParam();
    const fakesite::Book book =
        site.addBook(kSite, QStringLiteral("凡人修仙传"), faults::kChapters);
    const std::set<int> faulty = faults::applyCrawlFault(site, book, c.target, c.knobs,
                                                         dir.file(QStringLiteral("bait.html")));
    QElapsedTimer clock;
    clock.start();

    if (c.slow) {
        tomeloom::EngineSettings settings = tomeloom::loadCrawlSettings();
        settings.downloadTimeout = kShortTimeout;
        tomeloom::CrawlEngine engine(settings);
        engine.addPipeline(std::make_shared<tomeloom::TomeloomcrawlPipeline>());
        const auto spider = tomeloom::createSpider(
            QStringLiteral("novel"),
            QStringLiteral("%1|%2|%3").arg(kSite, book.name, site.indexUrl(book)), rules);
        engine.crawl(*spider);
        // Every try of a page waits out the time-out once.
        const auto tries = engine.settings().retryTimes + 1;
        EXPECT_LE(std::chrono::milliseconds(clock.elapsed()), tries * kShortTimeout + 3s);
        faults::expectNovelFile(site, book, c.shape, faulty);
        return;
    }

    faults::ResultCollector collector(result);
    tomeloom::MainRun job = tomeloom::MainRun::attach(download, result);
    job.setChapterRules(&rules);
    testing::internal::CaptureStdout();
    job.download(tomeloom::makeDownloadRecord(book.name, site.indexUrl(book), kSite, kStarted));
    testing::internal::GetCapturedStdout();
    // Seconds on a quiet machine; the bound only catches holds that run to minutes (a host held
    // for good, a Retry-After of ten minutes taken at its word), with room for a busy machine.
    EXPECT_LE(clock.elapsed(), 120000);

    // The job ran on this thread: all it put is ahead of the collector's mark.
    const auto record = faults::onlyMessage(collector.drain());
    ASSERT_TRUE(record.has_value());
    faults::expectNovelFile(site, book, c.shape, faulty);
    faults::expectRecord(*record, book, kStarted);
}

faults::KnobMaker fixed(fakesite::Knobs knobs) {
    return [knobs](const Bait&) { return knobs; };
}
const faults::KnobMaker kToBait = [](const Bait& bait) { return faults::redirectTo(bait.fileUrl); };
const faults::KnobMaker kHuge = fixed(faults::huge(faults::kCrawlCap + faults::kJustAbove));
const faults::KnobMaker kHugeUnpacked =
    fixed(faults::huge(faults::kCrawlCap + faults::kJustAbove, true));

// The engine tries a page three times in all: two failures are made good, a third is not.
const CrawlCase kCases[] = {
    {"IndexRefused", Target::Index, fixed(faults::refuse()), Shape::None},
    {"IndexReset", Target::Index, fixed(faults::resetMidBody()), Shape::None},
    {"IndexResetOnce", Target::Index, fixed(faults::resetMidBody(1)), Shape::Whole},
    {"Index503Once", Target::Index, fixed(faults::status(503, 1)), Shape::Whole},
    {"Index503Twice", Target::Index, fixed(faults::status(503, 2)), Shape::Whole},
    // A host that says it is busy is waited out, and those waits cost no retries.
    {"Index503ThreeTimes", Target::Index, fixed(faults::status(503, 3)), Shape::Whole},
    {"Index502", Target::Index, fixed(faults::status(502, -1)), Shape::None},
    {"IndexDripPastTimeout", Target::Index, fixed(faults::dripPast(kShortTimeout, 128)),
     Shape::None, true},
    {"IndexStallPastTimeout", Target::Index, fixed(faults::stallPast(kShortTimeout)), Shape::None,
     true},
    {"IndexTruncatedGzip", Target::Index, fixed(faults::truncatedGzip()), Shape::None},
    // Chapter links are plain ASCII: a misread index still leads to every chapter.
    {"IndexWrongCharset", Target::Index, fixed(faults::declaredCharset("gbk")), Shape::Whole},
    {"IndexUnknownCharset", Target::Index, fixed(faults::declaredCharset("x-no-such-charset")),
     Shape::Whole},
    {"IndexRedirectLoop", Target::Index, fixed(faults::redirectLoop()), Shape::None},
    {"IndexRedirectToFile", Target::Index, kToBait, Shape::None},
    {"IndexHuge", Target::Index, kHuge, Shape::None},
    {"IndexHugeUnpacked", Target::Index, kHugeUnpacked, Shape::None},
    {"IndexEmptyBody", Target::Index, fixed(faults::emptyBody()), Shape::None},
    {"IndexGarbage", Target::Index, fixed(faults::garbage()), Shape::None},

    {"ChapterRefused", Target::OneChapter, fixed(faults::refuse()), Shape::LosesTarget},
    {"ChapterReset", Target::OneChapter, fixed(faults::resetMidBody()), Shape::LosesTarget},
    {"ChapterResetOnce", Target::OneChapter, fixed(faults::resetMidBody(1)), Shape::Whole},
    {"ChapterResetTwice", Target::OneChapter, fixed(faults::resetMidBody(2)), Shape::Whole},
    {"ChapterResetThreeTimes", Target::OneChapter, fixed(faults::resetMidBody(3)),
     Shape::LosesTarget},
    {"Chapter503Once", Target::OneChapter, fixed(faults::status(503, 1)), Shape::Whole},
    {"Chapter503ThreeTimes", Target::OneChapter, fixed(faults::status(503, 3)), Shape::Whole},
    {"Chapter502", Target::OneChapter, fixed(faults::status(502, -1)), Shape::LosesTarget},
    {"ChapterDripPastTimeout", Target::OneChapter, fixed(faults::dripPast(kShortTimeout, 128)),
     Shape::LosesTarget, true},
    {"ChapterStallPastTimeout", Target::OneChapter, fixed(faults::stallPast(kShortTimeout)),
     Shape::LosesTarget, true},
    // A cut-off page is not a whole chapter: the book must not hold half of it as if complete.
    {"ChapterTruncatedGzip", Target::OneChapter, fixed(faults::truncatedGzip()),
     Shape::LosesTarget},
    {"ChapterWrongCharset", Target::OneChapter, fixed(faults::declaredCharset("gbk")),
     Shape::MisreadTarget},
    {"ChapterUnknownCharset", Target::OneChapter,
     fixed(faults::declaredCharset("x-no-such-charset")), Shape::Whole},
    {"ChapterRedirectLoop", Target::OneChapter, fixed(faults::redirectLoop()), Shape::LosesTarget},
    {"ChapterRedirectToFile", Target::OneChapter, kToBait, Shape::LosesTarget},
    {"ChapterHuge", Target::OneChapter, kHuge, Shape::LosesTarget},
    {"ChapterHugeUnpacked", Target::OneChapter, kHugeUnpacked, Shape::LosesTarget},
    // An answer with nothing to read is no chapter: asked for again, then left out.
    {"ChapterEmptyBody", Target::OneChapter, fixed(faults::emptyBody()), Shape::LosesTarget},
    {"ChapterGarbage", Target::OneChapter, fixed(faults::garbage()), Shape::LosesTarget},

    {"EveryChapterRefused", Target::EveryChapter, fixed(faults::refuse()), Shape::LosesTarget},
    {"EveryChapterReset", Target::EveryChapter, fixed(faults::resetMidBody()), Shape::LosesTarget},
    {"EveryChapter503Twice", Target::EveryChapter, fixed(faults::status(503, 2)), Shape::Whole},
    {"EveryChapter502", Target::EveryChapter, fixed(faults::status(502, -1)), Shape::LosesTarget},
    {"EveryChapterStallPastTimeout", Target::EveryChapter, fixed(faults::stallPast(kShortTimeout)),
     Shape::LosesTarget, true},
    {"EveryChapterTruncatedGzip", Target::EveryChapter, fixed(faults::truncatedGzip()),
     Shape::LosesTarget},
    {"EveryChapterWrongCharset", Target::EveryChapter, fixed(faults::declaredCharset("gbk")),
     Shape::MisreadTarget},
    {"EveryChapterRedirectLoop", Target::EveryChapter, fixed(faults::redirectLoop()),
     Shape::LosesTarget},
    {"EveryChapterRedirectToFile", Target::EveryChapter, kToBait, Shape::LosesTarget},
    // Chapters that all came out empty are no book: nothing is written, the download fails.
    {"EveryChapterEmptyBody", Target::EveryChapter, fixed(faults::emptyBody()), Shape::None},
    {"EveryChapterGarbage", Target::EveryChapter, fixed(faults::garbage()), Shape::None},
};

INSTANTIATE_TEST_SUITE_P(Faults, CrawlFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrawlCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
