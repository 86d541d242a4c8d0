// The last entry of the site list, "全部网站": one search request per site, each site's hits as it
// answers, the hits' own sites, and one box for the whole search; and the "检查网站" button with
// its table. The jobs' answers are put on result_quequ as the jobs put them.
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <algorithm>

#include "catalogue/novel_source_data.h"
#include "protocol/site_check.h"
#include "protocol/site_search.h"
#include "tests/ui/window_fixture.h"

namespace tomeloom_test {
namespace {

using tomeloom::Hit;
using tomeloom::HitList;

QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Only the name and the address vary; the author, the latest chapter and the date are fixed
// fillers.
Hit hit(const QString& name, const QString& url) {
    return {name, url, u("作者"), u("最新"), u("2020-07-21")};
}

// Encodes the answer and decodes it again, so the window gets what would really pass through the
// queue. The result is dereferenced unchecked, so the encoding must be decodable.
JobMessage siteAnswer(const QString& id, const QString& site, const HitList& hits,
                      const QString& failure = QString()) {
    return *tomeloom::decodeMessage(tomeloom::encodeSiteSearchResult(id, site, hits, failure));
}

// Plays the jobs' part by hand: a test takes the requests the window sent and puts answers in the
// order it wants to try. The window must have been opened before the helpers are used.
class AllSitesTest : public WindowTest {
protected:
    // Starts a search of every site for `name`; returns the id its requests carry.
    QString searchAllSites(const QString& name) {
        auto& w = *window;
        w.source_list->setCurrentIndex(w.source_list->count() - 1);
        w.name_input->setText(name);
        w.search_btn->click();
        const auto sent = takeDownloadMessages();
        const QStringList sites = tomeloom::novel_source().keys();
        // The gtest ASSERT macros need a void function, so this only records a mismatch. The empty
        // check and the double bound in the loop below then keep the indexing within both lists.
        EXPECT_EQ(sent.size(), static_cast<std::size_t>(sites.size()));
        if (sent.empty())
            return QString();
        // The id is taken from the first request, and each request is then compared with one
        // rebuilt from that id. This proves that they share it and that they follow the order of
        // the site list.
        const QString id = tomeloom::allSitesSearchId(sent[0]);
        EXPECT_FALSE(id.isEmpty());
        for (std::size_t i = 0; i < sent.size() && i < static_cast<std::size_t>(sites.size()); ++i)
            EXPECT_EQ(sent[i], tomeloom::makeSiteSearchRequest(name, sites[int(i)], id));
        return id;
    }
    // A missing item gives an empty string, so a wrong row shows up as a failed comparison and not
    // as a crash.
    QString cell(int row, int column) const {
        const QTableWidgetItem* item = window->searchResultTable->item(row, column);
        return item ? item->text() : QString();
    }
    QPushButton* downloadButton(int row) {
        return qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(row, 5));
    }
    const QStringList sites = tomeloom::novel_source().keys();
};

TEST_F(AllSitesTest, IsTheLastSiteEntryAndSendsOneSearchPerSite) {
    auto& w = open();
    w.show();
    ASSERT_GE(sites.size(), 3);
    EXPECT_EQ(w.source_list->itemText(w.source_list->count() - 1), u("全部网站"));
    const QString first = searchAllSites(u("斗破"));
    EXPECT_TRUE(w.loading_mask->isVisible());
    // A second search over every site is told apart from the first.
    for (const QString& site : sites)
        putResult(siteAnswer(first, site, {}));
    // Answers the box that closes a search without hits.
    BoxAnswerer answerer;
    ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
    EXPECT_NE(searchAllSites(u("斗破")), first);
}

TEST_F(AllSitesTest, HitsArriveAsEachSiteAnswersAndOneBoxEndsTheSearch) {
    auto& w = open();
    w.show();
    const QString id = searchAllSites(u("斗破"));
    const QString a = sites[0];
    const QString b = sites[1];
    const QString c = sites[2];

    putResult(
        siteAnswer(id, b, {hit(u("乙一"), u("http://b/1")), hit(u("乙二"), u("http://b/2"))}));
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->rowCount() == 2; }));
    EXPECT_TRUE(w.loading_mask->isVisible()) << "other sites have not answered yet";

    // Not this search's, a second answer of a site, and a failure: none adds a row.
    putResult(siteAnswer(QStringLiteral("other"), c, {hit(u("旧"), u("http://old"))}));
    putResult(siteAnswer(id, b, {hit(u("乙三"), u("http://b/3"))}));
    putResult(siteAnswer(id, a, {}, u("连接超时")));
    putResult(siteAnswer(id, c, {hit(u("丙一"), u("http://c/1"))}));
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->rowCount() == 3; }));
    EXPECT_TRUE(w.loading_mask->isVisible());

    // Each site's hits below those of the sites before, in their own order.
    const QStringList names = {cell(0, 0), cell(1, 0), cell(2, 0)};
    EXPECT_EQ(names, (QStringList{u("乙一"), u("乙二"), u("丙一")}));
    // The address is the address; the site has a column of its own.
    EXPECT_EQ(cell(0, 4), u("http://b/1"));
    EXPECT_EQ(cell(2, 4), u("http://c/1"));
    EXPECT_FALSE(w.searchResultTable->isColumnHidden(tomeloom::MyMainWindow::kHitSiteColumn));
    EXPECT_EQ(cell(0, tomeloom::MyMainWindow::kHitSiteColumn), b);
    EXPECT_EQ(cell(2, tomeloom::MyMainWindow::kHitSiteColumn), c);
    EXPECT_EQ(w.searchResultTable->item(0, 3)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(downloadButton(2)->text(), u("下载"));

    BoxAnswerer answerer;
    for (int i = 3; i < sites.size(); ++i)
        putResult(siteAnswer(id, sites[i], {}, i == 4 ? u("搜索请求失败：x（y）") : QString()));
    ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].title, u("提示"));
    QString expected = u("以下网站搜索失败：\n") + a + u("：连接超时");
    if (sites.size() > 4)
        expected += u("\n") + sites[4] + u("：搜索请求失败：x（y）");
    EXPECT_EQ(answerer.seen[0].text, expected);
    EXPECT_TRUE(logText().contains(a + u("：连接超时")));
}

TEST_F(AllSitesTest, NothingAnywhereGivesOneBoxAndANewSearchDropsLateAnswers) {
    auto& w = open();
    w.show();
    const QString id = searchAllSites(u("无书"));
    {
        BoxAnswerer answerer;
        for (const QString& site : sites)
            putResult(siteAnswer(id, site, {}));
        ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
        EXPECT_TRUE(w.loading_mask->isHidden());
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].text, u("未搜索到结果"));
    }

    const QString late = searchAllSites(u("斗破"));
    w.source_list->setCurrentIndex(0);
    w.search_btn->click();
    JobMessage one = tomeloom::makeSearchRequest(u("斗破"), sites[0]);
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    one[tomeloom::kSearchIdMember] = sent[0][tomeloom::kSearchIdMember];
    ASSERT_EQ(sent[0], one);
    // A search of one site hides the site column again.
    EXPECT_TRUE(w.searchResultTable->isColumnHidden(tomeloom::MyMainWindow::kHitSiteColumn));
    putResult(siteAnswer(late, sites[1], {hit(u("迟到"), u("http://late"))}));
    putResult(tomeloom::makeSearchResult({hit(u("单站"), u("http://one"))}));
    ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
    EXPECT_EQ(w.searchResultTable->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), u("单站"));
    EXPECT_EQ(cell(0, 4), u("http://one"));
}

// A click on a header sorts the hits of every site by that column, so that one title from
// several sites stands together; each row's button goes with its row, and hits that come after
// the sort are sorted in.
TEST_F(AllSitesTest, HitsSortByAHeaderClickAndTheirButtonsStayWithThem) {
    auto& w = open();
    w.show();
    ASSERT_GE(sites.size(), 3);
    const QString id = searchAllSites(u("斗破"));
    putResult(siteAnswer(
        id, sites[0], {hit(u("斗破苍穹"), u("http://a/1")), hit(u("武动乾坤"), u("http://a/2"))}));
    putResult(siteAnswer(id, sites[1],
                         {hit(u("大主宰"), u("http://b/1")), hit(u("斗破苍穹"), u("http://b/2"))}));
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->rowCount() == 4; }));
    auto* header = w.searchResultTable->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    putResult(siteAnswer(id, sites[2], {hit(u("斗破苍穹"), u("http://c/1"))}));
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->rowCount() == 5; }));

    QStringList names;
    for (int row = 0; row < 5; ++row)
        names << cell(row, 0);
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a < b; });
    EXPECT_EQ(names, sorted);
    const int first = names.indexOf(u("斗破苍穹"));
    ASSERT_GE(first, 0);
    // The same title from its three sites, side by side, each in the order its site answered.
    EXPECT_EQ(names.mid(first, 3), (QStringList{u("斗破苍穹"), u("斗破苍穹"), u("斗破苍穹")}));
    const int column = tomeloom::MyMainWindow::kHitSiteColumn;
    EXPECT_EQ((QStringList{cell(first, column), cell(first + 1, column), cell(first + 2, column)}),
              (QStringList{sites[0], sites[1], sites[2]}));
    EXPECT_EQ(header->sortIndicatorSection(), 0);

    // The button of a sorted row downloads that row's hit from that row's site.
    QTest::mouseClick(downloadButton(first + 1), Qt::LeftButton);
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tomeloom::textField(sent[0], "novel_source"), sites[1]);
    EXPECT_EQ(tomeloom::textField(sent[0], "novel_url"), u("http://b/2"));

    // By the site column the other way round: a second click on it turns the order.
    w.sortHits(column);
    w.sortHits(column);
    EXPECT_EQ(cell(0, column), std::max({sites[0], sites[1], sites[2]}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(AllSitesTest, AHitNamesItsSiteAndDownloadsFromIt) {
    auto& w = open();
    w.show();
    // The tooltip and the mouse click below need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString id = searchAllSites(u("斗破"));
    putResult(siteAnswer(id, sites[1], {hit(u("同名"), u("http://b/1"))}));
    putResult(siteAnswer(id, sites[2], {hit(u("同名二"), u("http://c/1"))}));
    ASSERT_TRUE(waitUntil([&] { return w.searchResultTable->rowCount() == 2; }));

    // Row 1 is the hit from the third site, so the source named in the tip has to come from the
    // hit and not from the first row.
    w.showTip(1, 0);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), u("同名二\n来源：") + sites[2]);
    // The tooltip is shared by the whole application and would otherwise stay up over the click.
    QToolTip::hideText();

    // The site list still stands on its last entry, which is no real site, so the request must
    // take its source from the hit itself. The stored entry for that name is checked for the same
    // site.
    QTest::mouseClick(downloadButton(1), Qt::LeftButton);
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tomeloom::textField(sent[0], "novel_source"), sites[2]);
    EXPECT_EQ(tomeloom::textField(sent[0], "novel_url"), u("http://c/1"));
    EXPECT_EQ(tomeloom::textField(w.novelDatas["同名二"], "novel_source"), sites[2]);
}

TEST_F(AllSitesTest, CheckButtonShowsEachSiteAsTheCheckJobReportsIt) {
    auto& w = open();
    w.show();
    ASSERT_NE(w.checkSitesButton, nullptr);
    EXPECT_EQ(w.checkSitesButton->text(), u("检查网站"));
    EXPECT_TRUE(w.checkSitesButton->isVisible());

    struct Case {
        const char* typed;
        QString keyword;
    };
    // An empty text and a single character both fall back to the default keyword, while the two
    // characters of "剑来" are used as typed.
    const Case cases[] = {{"", tomeloom::defaultCheckKeyword()},
                          {"书", tomeloom::defaultCheckKeyword()},
                          {"剑来", u("剑来")}};
    // Ends up holding the id of the last click, which is the check the dialog follows; the rows
    // put below must carry it.
    QString id;
    for (const Case& c : cases) {
        w.name_input->setText(u(c.typed));
        w.checkSitesButton->click();
        const auto sent = takeDownloadMessages();
        ASSERT_EQ(sent.size(), 1u);
        id = tomeloom::textField(sent[0], "check_id");
        EXPECT_EQ(sent[0], tomeloom::makeSiteCheckRequest(id, c.keyword));
    }
    ASSERT_TRUE(w.siteCheckDialog);
    auto& dialog = *w.siteCheckDialog;
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModal());
    // The rows stand ready before any report arrives, one per site, each with a waiting text to be
    // replaced.
    ASSERT_EQ(dialog.table()->rowCount(), sites.size());
    EXPECT_EQ(dialog.table()->item(0, 1)->text(), u("检查中…"));

    tomeloom::SiteCheckRow good{sites[0], u("3 条结果"), u("4 章"), u("280 字"), u("0.5 秒"), true};
    tomeloom::SiteCheckRow bad{sites[1], u("连接超时"), u("--"), u("--"), u("10.0 秒"), false};
    putResult(tomeloom::makeSiteCheckRowMessage(u("stale"), bad));  // an earlier check's
    putResult(tomeloom::makeSiteCheckRowMessage(id, bad));
    // The rows arrive in the reverse of the site list, yet each must land on its own site's row.
    // The first site's is put last, so waiting for it lets the checks on the second row follow at
    // once.
    putResult(tomeloom::makeSiteCheckRowMessage(id, good));
    ASSERT_TRUE(waitUntil([&] { return dialog.table()->item(0, 1)->text() == u("3 条结果"); }));
    const QStringList headers = tomeloom::siteCheckHeaders();
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(dialog.table()->horizontalHeaderItem(column)->text(), headers[column]);
    EXPECT_EQ(dialog.table()->item(1, 1)->text(), u("连接超时"));
    EXPECT_EQ(dialog.table()->item(0, 4)->text(), u("0.5 秒"));

    putResult(tomeloom::makeSiteCheckDone(id, false));
    ASSERT_TRUE(waitUntil([&] { return !dialog.status().startsWith(u("正在检查")); }));
    // The sites that never reported count as failed.
    EXPECT_EQ(dialog.table()->item(2, 1)->text(), u("未完成检查"));
    // Everything but the first site counts as failed: the second by its report, the others because
    // the check ended without one. With 5 sites the status would tell of 4 failures and name them
    // in list order.
    QStringList failed = sites.mid(1);
    EXPECT_EQ(dialog.status(), QStringLiteral("%1 个网站中有 %2 个未通过检查：%3")
                                   .arg(sites.size())
                                   .arg(failed.size())
                                   .arg(failed.join(u("、"))));
}

}  // namespace
}  // namespace tomeloom_test
