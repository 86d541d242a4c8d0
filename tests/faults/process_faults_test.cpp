// Download jobs as the program runs them: its own executable in the dispatcher role, which starts
// a job process for the record, against a misbehaving site. A job process that crashed would put
// no record, so a missing record is a failure here rather than a hang.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "common/clock.h"
#include "common/working_files.h"
#include "platform/message_queue.h"
#include "tests/faults/crawl_kit.h"
#include "tests/testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using faults::Bait;
using faults::Shape;
using faults::Target;

// A site whose chapter addresses follow from the index address alone, so that the program's
// built-in rules reach the fake site unchanged.
const QString kSite = QStringLiteral("棉花糖");

struct ProcessCase {
    const char* name;
    Target target;
    faults::KnobMaker knobs;
    Shape shape;
};

// Found by GoogleTest through the argument's namespace, so a failing case is reported by its name.
void PrintTo(const ProcessCase& c, std::ostream* out) {
    *out << c.name;
}

class ProcessFaults : public ::testing::TestWithParam<ProcessCase> {
protected:
    void SetUp() override {
        tomeloom::prepareWorkingFiles();
        site.start();
        // The dispatcher starts without the tester's display settings, so the outcome does not
        // depend on a desktop session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        dispatcher.setProcessEnvironment(env);
        dispatcher.setProcessChannelMode(QProcess::MergedChannels);
        // The result queue is bound for reading here before the process that writes to it starts.
        // The download queue is only written to by the test, so just its address is passed.
        dispatcher.start(
            QStringLiteral(TOMELOOM_EXE),
            {QStringLiteral("--tomeloom-role=dispatcher"),
             QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
             QString::fromStdString("--tomeloom-result-queue=" + result.bindReader().endpoint())});
        ASSERT_TRUE(dispatcher.waitForStarted());
    }
    // After a full run the dispatcher has already exited. The kill is for a test that stopped
    // early at an ASSERT, so that no process outlives it; the queues are shut down only after
    // that.
    void TearDown() override {
        if (dispatcher.state() != QProcess::NotRunning) {
            dispatcher.kill();
            dispatcher.waitForFinished();
        }
        platform::shutdownQueues();
    }

    // The order of declaration matters: `folder` must exist before the queues that take their
    // endpoints from it, and `dir`, declared first, is destroyed last.
    testing_support::TempCurrentDir dir;
    fakesite::FakeSite site;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
    QProcess dispatcher;
};

// Arms the fault, sends one download record, waits for the answer, stops the dispatcher and only
// then looks at the file and the record.
TEST_P(ProcessFaults, JobProcessPutsOneRecordAndKeepsWhatItCouldFetch) {
    const ProcessCase& c = GetParam();
    const fakesite::Book book = site.addBook(kSite, QStringLiteral("遮天"), faults::kChapters);
    const std::set<int> faulty = faults::applyCrawlFault(site, book, c.target, c.knobs,
                                                         dir.file(QStringLiteral("bait.html")));
    const QString started = tomeloom::currentTimeText();

    faults::ResultCollector collector(result);
    download.put(tomeloom::encodeMessage(
        tomeloom::makeDownloadRecord(book.name, site.indexUrl(book), kSite, started)));
    // A first record has 60 s to arrive; the 500 ms after it are there to catch a second one,
    // which onlyMessage() would report.
    ASSERT_TRUE(collector.waitForFirst(60s)) << "the job process put no record";
    const auto record = faults::onlyMessage(collector.settle(500ms));
    // Sent only once the record is in, so the stop cannot cut the job short. The dispatcher must
    // then end by itself within 20 s, with code 0.
    download.put(tomeloom::encodeMessage(tomeloom::makeStopMessage()));
    ASSERT_TRUE(dispatcher.waitForFinished(20000));
    EXPECT_EQ(dispatcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dispatcher.exitCode(), 0);

    // Checked after the dispatcher's exit, so a record that does not decode still leaves the exit
    // tested.
    ASSERT_TRUE(record.has_value());
    faults::expectNovelFile(site, book, c.shape, faulty);
    faults::expectRecord(*record, book, started);
}

// The knobs are copied into the function, which therefore stays valid in the static table; the
// bait is ignored.
faults::KnobMaker fixed(fakesite::Knobs knobs) {
    return [knobs](const Bait&) { return knobs; };
}

// The shape follows from what the crawl can recover. One 503 is asked again, so the file is whole;
// a garbage index yields no chapters, so there is none. The redirect loop hits all 5 chapters,
// which turns LosesTarget into "no file", while the other chapter faults cost chapter 2 alone.
const ProcessCase kCases[] = {
    {"ChapterReset", Target::OneChapter, fixed(faults::resetMidBody()), Shape::LosesTarget},
    {"Index503Once", Target::Index, fixed(faults::status(503, 1)), Shape::Whole},
    {"IndexGarbage", Target::Index, fixed(faults::garbage()), Shape::None},
    {"EveryChapterRedirectLoop", Target::EveryChapter, fixed(faults::redirectLoop()),
     Shape::LosesTarget},
    {"ChapterHuge", Target::OneChapter, fixed(faults::huge(faults::kCrawlCap + faults::kJustAbove)),
     Shape::LosesTarget},
    {"ChapterTruncatedGzip", Target::OneChapter, fixed(faults::truncatedGzip()),
     Shape::LosesTarget},
};

INSTANTIATE_TEST_SUITE_P(Faults, ProcessFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProcessCase>& info) {
                             // GoogleTest makes this part of the test's name, so each case name
                             // must be unique and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
