// The window with the jobs' real code against the fake novel sites, one site broken: a search of
// every site, each request run by a search job as the dispatcher would start it, and the site
// check run by its job. The jobs' native boxes are caught: a job of such a search shows none.
#include <QPushButton>
#include <QTableWidget>
#include <mutex>
#include <thread>

#include "backend/main_run.h"
#include "catalogue/novel_source_data.h"
#include "platform/message_box.h"
#include "protocol/site_check.h"
#include "tests/fakesite/fake_site.h"
#include "tests/ui/window_fixture.h"

namespace tomeloom_test {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Joins the real window to real job code: the test takes the messages the window queued, runs them
// on threads, and the answers come back through result_quequ. The rule tables live here because
// the jobs hold pointers to them.
class AllSitesJobsTest : public WindowTest {
protected:
    AllSitesJobsTest() {
        site.start();
        searchRules = site.searchRules();
        chapterRules = site.chapterRules();
        fakesite::Knobs refuse;
        refuse.refuse = true;
        // Only the search pages of this site refuse; its other pages keep their default behaviour.
        site.setKnobs(broken, fakesite::PageKind::Search, refuse);
        // The handler is called on job threads, hence the lock around the list.
        platform::setMessageBoxHandler(
            [this](const std::string& text, const std::string&, platform::MessageBoxIcon) {
                std::lock_guard guard(lock);
                jobBoxes << QString::fromStdString(text);
            });
    }
    // The jobs are joined before the handler is removed, since a running job may still call it and
    // uses the fixture's members.
    ~AllSitesJobsTest() override {
        for (std::thread& job : jobs)
            job.join();
        platform::setMessageBoxHandler({});
    }
    // What the dispatcher does with each message the window put: a job for it, all at once.
    void runJobs(const std::vector<JobMessage>& messages) {
        for (const JobMessage& message : messages)
            jobs.emplace_back([this, message] {
                // The message is captured by value: callers pass a temporary vector that is gone
                // before the threads finish. Each job attaches to the fixture's two queues.
                tomeloom::MainRun job = tomeloom::MainRun::attach(download_quequ, result_quequ);
                job.setSearchRules(&searchRules);
                job.setChapterRules(&chapterRules);
                if (tomeloom::messageType(message) == QLatin1String(tomeloom::kTypeSiteCheck))
                    job.checkSites(message);
                else
                    job.search(message);
            });
    }

    fakesite::FakeSite site;
    tomeloom::SearchRuleTable searchRules;
    tomeloom::ChapterRuleTable chapterRules;
    const QString broken = u("求书网");
    std::vector<std::thread> jobs;
    std::mutex lock;
    QStringList jobBoxes;
};

TEST_F(AllSitesJobsTest, EverySiteSearchedAtOnceWithOneBoxForTheSiteThatFailed) {
    auto& w = open();
    w.show();
    const QString keyword = u("斗破苍穹");
    // Hits the fake sites should give for the keyword, summed over every site but the broken one.
    // It must be above zero, or an empty table would pass.
    int expected = 0;
    for (const QString& key : tomeloom::novel_source().keys())
        if (key != broken)
            expected += static_cast<int>(site.expectedHits(key, keyword).size());
    ASSERT_GT(expected, 0);

    w.source_list->setCurrentText(u("全部网站"));
    w.name_input->setText(keyword);
    w.search_btn->click();
    // In place before the jobs start, so the box that ends the search is met whenever it opens.
    BoxAnswerer answerer;
    runJobs(takeDownloadMessages());
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }, 30000));
    EXPECT_TRUE(w.loading_mask->isHidden());
    EXPECT_EQ(w.searchResultTable->rowCount(), expected);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_TRUE(answerer.seen[0].text.startsWith(u("以下网站搜索失败：\n") + broken + u("：")))
        << answerer.seen[0].text.toStdString();
    // The single line break is the one after the heading, so exactly one site is listed as failed.
    EXPECT_EQ(answerer.seen[0].text.count(QLatin1Char('\n')), 1);
    {
        // The failed job must have reported through its result message and not through a box of
        // its own.
        std::lock_guard guard(lock);
        EXPECT_TRUE(jobBoxes.isEmpty()) << jobBoxes.join(u(" / ")).toStdString();
    }

    // A hit of the book host of one site downloads from that site.
    const QString last = tomeloom::novel_source().keys().last();
    // Looks for the first row of the last site. That site must not be the broken one, which has no
    // rows and would leave row equal to expected.
    int row = 0;
    while (row < expected &&
           w.searchResultTable->item(row, tomeloom::MyMainWindow::kHitSiteColumn)->text() != last)
        ++row;
    ASSERT_LT(row, expected);
    qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(row, 5))->click();
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tomeloom::textField(sent[0], "novel_source"), last);
    const auto hits = site.expectedHits(last, keyword);
    // Name and address have to match within one hit, so a mix of two hits does not pass.
    bool known = false;
    for (const auto& hit : hits)
        known = known || (hit[1] == tomeloom::textField(sent[0], "novel_url") &&
                          hit[0] == tomeloom::textField(sent[0], "novel_name"));
    EXPECT_TRUE(known) << tomeloom::textField(sent[0], "novel_url").toStdString();
}

// Every site gets a book under the keyword the check uses when the name field is empty. The broken
// site has one too, so its failure comes from the refused search and not from a missing book.
TEST_F(AllSitesJobsTest, CheckDialogFillsFromTheCheckJob) {
    auto& w = open();
    w.show();
    for (const QString& key : tomeloom::novel_source().keys())
        site.addBook(key, tomeloom::defaultCheckKeyword(), 3);
    w.checkSitesButton->click();
    // A single check job covers all the sites, unlike the search with its one job per site.
    runJobs(takeDownloadMessages());
    ASSERT_TRUE(w.siteCheckDialog);
    auto& dialog = *w.siteCheckDialog;
    // The status keeps its "正在检查" opening while the check runs, so a change of it marks the end.
    ASSERT_TRUE(waitUntil([&] { return !dialog.status().startsWith(u("正在检查")); }, 60000));
    EXPECT_EQ(dialog.status(), QStringLiteral("%1 个网站中有 1 个未通过检查：%2")
                                   .arg(tomeloom::novel_source().size())
                                   .arg(broken));
    const QStringList keys = tomeloom::novel_source().keys();
    for (int row = 0; row < keys.size(); ++row) {
        SCOPED_TRACE(keys[row].toStdString());
        EXPECT_EQ(dialog.table()->item(row, 0)->text(), keys[row]);
        // Column 2 holds the chapter count: the 3 chapters added above, or "--" for the site whose
        // search failed before any chapter could be read.
        EXPECT_EQ(dialog.table()->item(row, 2)->text(), keys[row] == broken ? u("--") : u("3 章"));
    }
}

}  // namespace
}  // namespace tomeloom_test
