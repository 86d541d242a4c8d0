// The search tab: refusing short names, the search request, the hit rows, the tooltip, the copy
// menu and queuing a download from a hit.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <functional>
#include <utility>
#include <vector>

#include "catalogue/novel_source_data.h"
#include "tests/ui/window_fixture.h"
#include "ui/window_styles.h"

namespace tomeloom_test {
namespace {

using tomeloom::Hit;
using tomeloom::HitList;

// The fields stand in the order of Hit, which is not the order of the columns: the address is
// second here but lands in column 4, after author, latest chapter and update. The defaults let a
// test spell out just the fields it checks.
Hit hit(const QString& name, const QString& url, const QString& author = QStringLiteral("作者"),
        const QString& latest = QStringLiteral("最新"),
        const QString& update = QStringLiteral("2020-07-21")) {
    return {name, url, author, latest, update};
}

// The helpers read the window of the fixture, so a test calls open() before it uses them. Rows are
// rows of the hit table, where the last hit given stands in row 0.
class SearchTabTest : public WindowTest {
protected:
    // The button is the cell widget of column 5. The result is null if the row has none or holds
    // another kind of widget.
    QPushButton* downloadButton(int row) {
        return qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(row, 5));
    }
    // The button's own background, in the middle above its text.
    static QRgb fill(QPushButton* button) {
        // The grab renders the button as it looks now, enabled or disabled. The alpha byte is
        // forced to 0xff, so a pixel 0x00123456 compares as 0xff123456 and only the colour
        // decides.
        const QImage image = button->grab().toImage();
        return (image.pixel(image.width() / 2, 4) & 0xffffff) | 0xff000000;
    }
    // The point is in viewport coordinates, as visualRect gives them and as generateMenu is handed
    // them below.
    QPoint cellPos(int row, int column) {
        auto* table = window->searchResultTable;
        return table->visualRect(table->model()->index(row, column)).center();
    }
};

// Each round first makes a search with one hit on the first site, then tries a name on another
// site. A refused name must leave that hit, its site and the hidden mask alone; an accepted one
// must replace them.
TEST_F(SearchTabTest, ShortNamesAreRefusedAndLeaveTheHitsAndTheirSiteAsTheyWere) {
    auto& w = open();
    w.show();
    // The rounds need the first site, one other site and the last entry. With only two entries the
    // count - 2 below would be zero, and the remainder by it undefined.
    ASSERT_GE(w.source_list->count(), 3);
    struct Case {
        QString name;
        bool sent;
    };
    // Length counts characters and not UTF-16 units, so U+20000 is refused although its QString
    // has size 2. Two blanks pass, since nothing is trimmed, and the keyword is sent with its
    // blanks.
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("a"), false},
        {QStringLiteral("书"), false},
        {QString::fromUcs4(U"\U00020000"), false},  // one character, two UTF-16 units
        {QStringLiteral("书名"), true},
        {QStringLiteral("  "), true},  // not trimmed
        {QStringLiteral(" 三体 "), true},
    };
    // Steps through the sites between the first and the last entry. With five entries it runs 0,
    // then 1, 2, 3 and back to 1, because 1 + 3 % 3 is 1; it is never 0 or 4 when a name is tried.
    int site = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The hits of a search of the first site; the name is tried on another one.
        w.source_list->setCurrentIndex(0);
        w.name_input->setText(QStringLiteral("旧书"));
        w.search_btn->click();
        // Takes the first search's request out of the queue, so that what is taken after the
        // second click can only come from the name under test.
        takeDownloadMessages();
        showHits({hit(QStringLiteral("旧"), QStringLiteral("http://old"))});
        const QString searched = w.novel_source;
        // The sites one by one; the last entry, every site at once, has tests of its own.
        site = 1 + site % (w.source_list->count() - 2);
        w.source_list->setCurrentIndex(site);
        w.name_input->setText(c.name);
        // Stands before the click, so that a box raised by the refusal is recorded whenever it
        // comes up.
        BoxAnswerer answerer;
        w.search_btn->click();
        const auto sent = takeDownloadMessages();
        if (c.sent) {
            // The old hits go as soon as the search starts, before an answer is there, and the
            // site of the search changes with them.
            EXPECT_EQ(w.searchResultTable->rowCount(), 0);
            EXPECT_EQ(w.novel_source, w.source_list->itemText(site));
            EXPECT_TRUE(w.loading_mask->isVisible());
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["keyword"], c.name.toStdString());
            EXPECT_EQ(tomeloom::textField(sent[0], "novel_source"), w.source_list->itemText(site));
            // An answer counts only with the id of the search that waits for it, so the id is
            // copied from the request. This one has no hits, which still ends the wait and hides
            // the mask.
            JobMessage answer = tomeloom::makeSearchResult({});
            answer[tomeloom::kSearchIdMember] = sent[0][tomeloom::kSearchIdMember];
            putResult(answer);
            ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
            // A box that should not come can only be ruled out by giving it time to appear.
            QTest::qWait(400);
            EXPECT_TRUE(answerer.seen.empty());
        } else {
            // The hits stay, and a download from them still belongs to their own site.
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(w.searchResultTable->rowCount(), 1);
            EXPECT_EQ(w.searchResultTable->item(0, 0)->text(), QStringLiteral("旧"));
            // The list already shows another site, yet novel_source must keep the one the hits
            // came from, because a download takes its site from there.
            EXPECT_EQ(w.novel_source, searched);
            EXPECT_TRUE(w.loading_mask->isHidden());
            ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
            ASSERT_EQ(answerer.seen.size(), 1u);
            EXPECT_EQ(answerer.seen[0].title, QStringLiteral("提示"));
            EXPECT_EQ(answerer.seen[0].text, QStringLiteral("未输入名称或输入长度小于2字符"));
        }
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("开始搜索...")));
}

// Three ways to stop waiting: Escape on the mask, its "取消", and Escape in the window behind
// it. The late answer of the search given up adds nothing; the next search is answered as usual.
TEST_F(SearchTabTest, GivingUpTheWaitHidesTheMaskAndDropsTheLateAnswer) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The actions look up the mask and its button when they run, not when this list is built, so
    // the null check on the button in each round comes before its use.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"Escape on the mask", [&] { QTest::keyClick(w.loading_mask, Qt::Key_Escape); }},
        {"取消", [&] { QTest::mouseClick(w.loading_mask->cancelButton, Qt::LeftButton); }},
        {"Escape in the window", [&] { QTest::keyClick(w.name_input, Qt::Key_Escape); }},
    };
    for (const auto& [way, giveUp] : ways) {
        SCOPED_TRACE(way);
        w.name_input->setText(QStringLiteral("斗破"));
        w.search_btn->click();
        // The request is taken out so its id is at hand for the late answer, and so the next
        // request is alone in the queue.
        const auto sent = takeDownloadMessages();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_TRUE(w.loading_mask->isVisible());
        ASSERT_NE(w.loading_mask->cancelButton, nullptr);
        EXPECT_EQ(w.loading_mask->cancelButton->text(), QStringLiteral("取消"));
        giveUp();
        EXPECT_TRUE(w.loading_mask->isHidden());

        JobMessage late = tomeloom::makeSearchResult(
            {hit(QStringLiteral("迟到"), QStringLiteral("http://late"))});
        // With the id of the search given up, this is exactly what a slow site would deliver after
        // the user stopped waiting.
        late[tomeloom::kSearchIdMember] = sent[0][tomeloom::kSearchIdMember];
        putResult(late);
        // The next search's answer comes behind the late one, from the same writer.
        w.name_input->setText(QStringLiteral("三体"));
        w.search_btn->click();
        const auto next = takeDownloadMessages();
        ASSERT_EQ(next.size(), 1u);
        // The ids must differ, or the late answer would pass for the answer of the new search.
        EXPECT_NE(next[0][tomeloom::kSearchIdMember], sent[0][tomeloom::kSearchIdMember]);
        JobMessage answer = tomeloom::makeSearchResult(
            {hit(QStringLiteral("准时"), QStringLiteral("http://on-time"))});
        answer[tomeloom::kSearchIdMember] = next[0][tomeloom::kSearchIdMember];
        putResult(answer);
        ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
        // The count is what proves the late hit was dropped. Had it been added first, the newer
        // hit would still stand above it in row 0, and the text check alone would pass.
        ASSERT_EQ(w.searchResultTable->rowCount(), 1);
        EXPECT_EQ(w.searchResultTable->item(0, 0)->text(), QStringLiteral("准时"));
    }
}

TEST_F(SearchTabTest, HitsGoInNewestOnTopWithTheirCellsAndAButton) {
    auto& w = open();
    w.show();
    showHits({hit(QStringLiteral("甲"), QStringLiteral("http://x/a"), QStringLiteral("张三"),
                  QStringLiteral("第九章"), QStringLiteral("2020-07-21 09:03")),
              hit(QStringLiteral("乙"), QStringLiteral("http://x/b")),
              hit(QStringLiteral("丙"), QStringLiteral("http://x/c"), QStringLiteral("--"),
                  QStringLiteral("--"), QStringLiteral("--"))});
    auto* table = w.searchResultTable;
    // Each hit goes in at row 0 and pushes the earlier ones down, so the first one given, 甲, ends
    // in row 2.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("丙"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("乙"));
    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("甲"));
    EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("张三"));
    EXPECT_EQ(table->item(2, 2)->text(), QStringLiteral("第九章"));
    EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("2020-07-21 09:03"));
    EXPECT_EQ(table->item(2, 4)->text(), QStringLiteral("http://x/a"));
    EXPECT_EQ(table->item(2, 3)->textAlignment(), int(Qt::AlignCenter));
    // Compared with a fresh item, so the check says that the name keeps the default alignment,
    // whatever value Qt uses for it.
    EXPECT_EQ(table->item(2, 0)->textAlignment(), QTableWidgetItem().textAlignment());
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("--"));
    for (int row = 0; row < 3; ++row) {
        // The button column has a widget but no item. Code that looks up the item of a cell gets
        // null there, as the tooltip and the copy menu must expect.
        EXPECT_EQ(table->item(row, 5), nullptr);
        ASSERT_NE(downloadButton(row), nullptr);
        EXPECT_EQ(downloadButton(row)->text(), QStringLiteral("下载"));
        EXPECT_TRUE(downloadButton(row)->isEnabled());
        EXPECT_EQ(fill(downloadButton(row)), tomeloom::kButtonFill);
    }
    // A later result adds to the rows; only a new search empties the table.
    showHits({hit(QStringLiteral("丁"), QStringLiteral("http://x/d"))});
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("丁"));
    EXPECT_TRUE(logText().contains(QStringLiteral("http://x/d")));
}

TEST_F(SearchTabTest, TooltipShowsTheWholeTextButNotOnTheButton) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Five characters thirty times make 150, far more than the column is meant to show, so the tip
    // must take its text from the item and not from what is painted.
    const QString longName = QString(QStringLiteral("很长的书名")).repeated(30);
    showHits({hit(longName, QStringLiteral("http://x/long"))});
    // The button column goes first, while no tip is up; after the other call the tip of the name
    // would still be visible and spoil the check.
    w.showTip(0, 5);
    EXPECT_FALSE(QToolTip::isVisible());
    w.showTip(0, 0);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), longName);
    // The tip belongs to the application and not to this window, so it could otherwise last into a
    // later test.
    QToolTip::hideText();
}

TEST_F(SearchTabTest, CopyMenuCopiesTheWholeCellAndOpensOnlyOverAnItem) {
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    showHits({hit(QStringLiteral("书一"), QStringLiteral("http://x/1")),
              hit(QStringLiteral("书二"), QStringLiteral("http://x/2"))});
    // A known text on the clipboard shows that closing the menu with Escape copies nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    int menus = 0;
    QString chosenText;
    // Call this before generateMenu, which returns only once its menu is closed: the timer fires
    // inside the menu's own event loop and picks or dismisses the entry. The flag is captured by
    // value because the parameter is gone by then. Without an open menu nothing is counted.
    auto pickFromMenu = [&](bool copy) {
        QTimer::singleShot(50, [&, copy] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            ++menus;
            ASSERT_EQ(menu->actions().size(), 1);
            QAction* action = menu->actions().first();
            chosenText = action->text();
            if (copy)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            else
                QTest::keyClick(menu, Qt::Key_Escape);
        });
    };

    pickFromMenu(false);
    w.generateMenu(cellPos(1, 4));
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(chosenText, QStringLiteral("复制"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));

    pickFromMenu(true);
    w.generateMenu(cellPos(1, 4));
    EXPECT_EQ(menus, 2);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://x/1"));

    // The button column and the space below the last row open nothing.
    pickFromMenu(true);
    // One timer serves both calls. Whichever of them opened a menu would have it picked and raise
    // the count to 3.
    w.generateMenu(cellPos(0, 5));
    w.generateMenu(QPoint(10, w.searchResultTable->viewport()->height() - 5));
    // Outlasts the 50 ms timer, so it fires while the counters it refers to still exist and before
    // the count is read.
    QTest::qWait(100);
    EXPECT_EQ(menus, 2);
}

// The same title from another book keeps the record of the one already there, and shows a name
// of its own; the same book again takes its record's place, as it always has.
TEST_F(SearchTabTest, AnotherBookOfANameThatHasARecordGetsANameOfItsOwn) {
    // The history is written before open(), since the window reads it when it is made.
    writeHistory(
        R"({"旧书": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "旧书", )"
        R"("novel_url": "http://x/old", "novel_source": "棉花糖", "startTime": "t", )"
        R"("endTime": "e", "size": "1 KB", "novel_path": "p"}})");
    auto& w = open();
    const QString site = w.source_list->itemText(0);
    // The record in the history names this site, so the old hit matches it in both address and
    // site, while the new hit differs in address alone.
    ASSERT_EQ(site, QStringLiteral("棉花糖"));
    w.name_input->setText(QStringLiteral("旧书"));
    w.search_btn->click();
    takeDownloadMessages();
    showHits({hit(QStringLiteral("旧书"), QStringLiteral("http://x/new")),
              hit(QStringLiteral("旧书"), QStringLiteral("http://x/old"))});

    QTest::mouseClick(downloadButton(1), Qt::LeftButton);  // another book of that name
    // The site of the search in full-width brackets makes the name unique: 旧书（棉花糖）. It serves as
    // the key, as novel_name and as the name sent, which must agree for results to find their
    // record.
    const std::string own = tomeloom::toUtf8(QStringLiteral("旧书（%1）").arg(site));
    ASSERT_TRUE(w.novelDatas.contains(own));
    EXPECT_EQ(w.novelDatas[own]["novel_url"], "http://x/new");
    EXPECT_EQ(w.novelDatas[own]["novel_name"], own);
    EXPECT_EQ(w.novelDatas["旧书"]["novel_url"], "http://x/old");
    EXPECT_EQ(w.novelDatas["旧书"]["download_flag"], 2);
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["novel_name"], own);
    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == 2; }));
    EXPECT_EQ(cellText(0, 0), QString::fromStdString(own));

    QTest::mouseClick(downloadButton(0), Qt::LeftButton);  // the book of the record
    // The record is reused: its flag goes from 2 for finished to 1 for running, and the number of
    // records stays at two.
    EXPECT_EQ(w.novelDatas["旧书"]["download_flag"], 1);
    EXPECT_EQ(takeDownloadMessages().at(0)["novel_name"], "旧书");
    EXPECT_EQ(w.novelDatas.size(), 2u);
}

TEST_F(SearchTabTest, DownloadQueuesThePressedRowWithTheSiteOfTheSearch) {
    // The row_num of 5 does not fit a history of one record; it is chosen so that the shift made
    // by each new download can be read off below.
    writeHistory(
        R"({"旧书": {"type": "2", "row_num": 5, "download_flag": 3, "novel_name": "旧书", )"
        R"("novel_url": "u", "novel_source": "s", "startTime": "t", "endTime": "e", )"
        R"("size": "--", "novel_path": "--"}})");
    auto& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString site = w.source_list->itemText(0);
    w.name_input->setText(QStringLiteral("书名"));
    w.search_btn->click();
    takeDownloadMessages();
    showHits({hit(QStringLiteral("书甲"), QStringLiteral("http://x/a")),
              hit(QStringLiteral("书乙"), QStringLiteral("http://x/b")),
              hit(QStringLiteral("书丙"), QStringLiteral("http://x/c"))});
    w.source_list->setCurrentIndex(1);  // the record keeps the site of the search
    // Selects 书丙 so that the pressed row and the selected row differ; a handler that went by the
    // selection would queue the wrong book.
    w.searchResultTable->selectRow(0);

    QTest::mouseClick(downloadButton(2), Qt::LeftButton);  // 书甲, not the selected row
    EXPECT_FALSE(downloadButton(2)->isEnabled());
    EXPECT_EQ(downloadButton(2)->text(), QStringLiteral("已加入队列"));
    EXPECT_EQ(fill(downloadButton(2)), tomeloom::kDisabledButtonFill);
    for (int row : {0, 1}) {
        EXPECT_TRUE(downloadButton(row)->isEnabled());
        EXPECT_EQ(downloadButton(row)->text(), QStringLiteral("下载"));
        EXPECT_EQ(fill(downloadButton(row)), tomeloom::kButtonFill);
    }
    QTest::mouseClick(downloadButton(1), Qt::LeftButton);  // 书乙

    const JobMessage& first = w.novelDatas["书甲"];
    const JobMessage& second = w.novelDatas["书乙"];
    // The expected order is not alphabetical, so this also checks that a record keeps its members
    // in the order they were set.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "row_num", "download_flag", "novel_name",
                                              "novel_url", "novel_source", "startTime", "endTime",
                                              "size", "novel_path"}));
    // Each new record takes row 0 and adds one to the row_num of those before it. 书甲 goes from 0
    // to 1 when 书乙 comes, and 旧书 from 5 through 6 to 7.
    EXPECT_EQ(first["row_num"], 1);
    EXPECT_EQ(second["row_num"], 0);
    EXPECT_EQ(w.novelDatas["旧书"]["row_num"], 7);
    EXPECT_EQ(first["download_flag"], 1);
    EXPECT_EQ(first["novel_url"], "http://x/a");
    EXPECT_EQ(first["novel_source"], tomeloom::toUtf8(site));
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(first["startTime"]),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                    .isValid());
    for (const char* key : {"endTime", "size", "novel_path"})
        EXPECT_EQ(first[key], "--");

    // Each record went to the dispatcher as it was made, and comes back as a "下载中" row.
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["novel_name"], "书甲");
    // Still 0, although the record now says 1: the message holds the record as it was when sent,
    // before 书乙 moved it down.
    EXPECT_EQ(sent[0]["row_num"], 0);
    EXPECT_EQ(sent[1]["novel_name"], "书乙");
    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == 3; }));
    EXPECT_EQ(cellText(0, 0), QStringLiteral("书乙"));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));
    EXPECT_EQ(cellText(1, 0), QStringLiteral("书甲"));
    EXPECT_EQ(cellText(1, 3), QStringLiteral("--"));
    EXPECT_EQ(cellText(2, 0), QStringLiteral("旧书"));
    // A download still running has no widgets in these two columns.
    EXPECT_EQ(w.tableWidget->cellWidget(0, 5), nullptr);
    EXPECT_EQ(w.tableWidget->cellWidget(0, 6), nullptr);
}

}  // namespace
}  // namespace tomeloom_test
