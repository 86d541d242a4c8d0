// The download list as the user arranges it: the site and chapters columns, sorting by a header,
// the filter box, and that a row's buttons act on its own record whatever the view shows.
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "protocol/job_message.h"
#include "store/book_store.h"
#include "store/sqlite.h"
#include "tests/ui/window_fixture.h"
#include "ui/download_list_view.h"
#include "ui/window_settings.h"

namespace tomeloom_test {
namespace {

using tomeloom::DownloadListView;

class DownloadListTest : public WindowTest {
protected:
    // The names in the order the view shows them, hidden rows left out.
    QStringList shownNames() {
        QStringList names;
        const QHeaderView* rows = window->tableWidget->verticalHeader();
        for (int place = 0; place < rows->count(); ++place) {
            const int row = rows->logicalIndex(place);
            if (!window->tableWidget->isRowHidden(row))
                names << cellText(row, 0);
        }
        return names;
    }
};

TEST_F(DownloadListTest, SortsByAHeaderFiltersAndButtonsStillActOnTheirOwnRecord) {
    // Loaded A (bottom) to D (top): A 2 MB from 站甲, B 15 KB failed from 站乙, C 300 KB, D 1 MB.
    writeHistory(
        R"({"A": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "A", )"
        R"("novel_url": "u1", "novel_source": "站甲", "startTime": "2024-01-01 00:00:00", )"
        R"("endTime": "e", "size": "2.00 MB", "novel_path": "--"}, )"
        R"("B": {"type": "2", "row_num": 1, "download_flag": 3, "novel_name": "B", )"
        R"("novel_url": "u2", "novel_source": "站乙", "startTime": "2024-01-02 00:00:00", )"
        R"("endTime": "e", "size": "15.00 KB", "novel_path": "--"}, )"
        R"("C": {"type": "2", "row_num": 2, "download_flag": 2, "novel_name": "C", )"
        R"("novel_url": "u3", "novel_source": "站乙", "startTime": "2024-01-03 00:00:00", )"
        R"("endTime": "e", "size": "300.00 KB", "novel_path": "--"}, )"
        R"("D": {"type": "2", "row_num": 3, "download_flag": 2, "novel_name": "D", )"
        R"("novel_url": "u4", "novel_source": "站甲", "startTime": "2024-01-04 00:00:00", )"
        R"("endTime": "e", "size": "1.00 MB", "novel_path": "--"}})");
    auto& w = open();
    w.show();
    ASSERT_NE(w.downloadList, nullptr);
    EXPECT_EQ(shownNames(), texts({"D", "C", "B", "A"}));
    EXPECT_EQ(cellText(0, DownloadListView::kSiteColumn), QStringLiteral("站甲"));
    EXPECT_EQ(cellText(0, DownloadListView::kChaptersColumn), QStringLiteral("--"));

    struct Case {
        int clicks;  // on the size header
        QStringList order;
    };
    const Case cases[] = {
        {1, texts({"B", "C", "D", "A"})},  // by bytes, not by text
        {1, texts({"A", "D", "C", "B"})},
        {1, texts({"D", "C", "B", "A"})},  // the table's own order again
    };
    QHeaderView* header = w.tableWidget->horizontalHeader();
    for (const Case& c : cases) {
        const int x = header->sectionViewportPosition(4) + header->sectionSize(4) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
        EXPECT_EQ(shownNames(), c.order);
    }
    w.downloadList->sortBy(4, Qt::AscendingOrder);
    w.downloadFilter->setText(QStringLiteral("站乙"));
    EXPECT_EQ(shownNames(), texts({"B", "C"}));
    w.downloadFilter->setText(QStringLiteral("c 站乙"));
    EXPECT_EQ(shownNames(), texts({"C"}));

    // The one row shown, C, is deleted by its own button: C's record goes, the others stay, and
    // the view keeps its order and filter.
    const QHeaderView* rows = w.tableWidget->verticalHeader();
    int shown = -1;
    for (int row = 0; row < w.tableWidget->rowCount(); ++row)
        if (!w.tableWidget->isRowHidden(row))
            shown = row;
    ASSERT_EQ(rows->visualIndex(shown), 1);  // second by size
    auto* remove = qobject_cast<QPushButton*>(w.tableWidget->cellWidget(shown, 6));
    ASSERT_NE(remove, nullptr);
    w.tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(waitUntil([&] { return remove->isVisible(); }));
    QTest::mouseClick(remove, Qt::LeftButton, {}, remove->rect().center());
    EXPECT_FALSE(w.novelDatas.contains("C"));
    for (const char* name : {"A", "B", "D"})
        EXPECT_TRUE(w.novelDatas.contains(name)) << name;
    w.downloadFilter->clear();
    EXPECT_TRUE(waitUntil([&] { return shownNames() == texts({"B", "D", "A"}); }));
}

TEST_F(DownloadListTest, ChapterCountsComeFromTheStoreWhileTheWindowGoesOn) {
    QDir().mkpath(QStringLiteral("novels"));
    {
        tomeloom::store::BookStore books(tomeloom::store::BookStore::defaultPath());
        const qint64 book = books.openBook(QStringLiteral("站甲"), QStringLiteral("u1"),
                                           QStringLiteral("A"), QStringLiteral("作者"));
        books.setIndex(book,
                       {{1, QStringLiteral("http://x/1.html"), QStringLiteral("第一章")},
                        {2, QStringLiteral("http://x/2.html"), QStringLiteral("第二章")},
                        {3, QStringLiteral("http://x/3.html"), QStringLiteral("第三章")}},
                       tomeloom::store::BookStore::Index::Replace);
        books.chapterFetched(book, 1, QStringLiteral("第一章"), QStringLiteral("正文"));
        books.chapterFetched(book, 3, QStringLiteral("第三章"), QStringLiteral("正文"));
        books.flush();
    }
    // A in the store, B not; C's book is the same as A's, but C is deleted before the answer.
    writeHistory(
        R"({"A": {"type": "2", "row_num": 0, "download_flag": 2, "novel_name": "A", )"
        R"("novel_url": "u1", "novel_source": "站甲", "startTime": "2024-01-01 00:00:00", )"
        R"("endTime": "e", "size": "2.00 MB", "novel_path": "--"}, )"
        R"("B": {"type": "2", "row_num": 1, "download_flag": 3, "novel_name": "B", )"
        R"("novel_url": "u2", "novel_source": "站乙", "startTime": "2024-01-02 00:00:00", )"
        R"("endTime": "e", "size": "15.00 KB", "novel_path": "--"}, )"
        R"("C": {"type": "2", "row_num": 2, "download_flag": 3, "novel_name": "C", )"
        R"("novel_url": "u1", "novel_source": "站甲", "startTime": "2024-01-03 00:00:00", )"
        R"("endTime": "e", "size": "--", "novel_path": "--"}})");
    // A download's write transaction, as the window finds the store at start.
    tomeloom::store::Connection writer(tomeloom::store::BookStore::defaultPath());
    writer.exec("BEGIN IMMEDIATE");
    auto& w = open();
    w.show();
    bool ticked = false;
    QTimer::singleShot(100, [&] { ticked = true; });
    ASSERT_TRUE(waitUntil([&] { return ticked; }, 3000));
    // The window came up and turns its event loop while the store is still locked.
    EXPECT_EQ(shownNames(), texts({"C", "B", "A"}));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(cellText(row, DownloadListView::kChaptersColumn), QStringLiteral("--")) << row;
    auto* remove = qobject_cast<QPushButton*>(w.tableWidget->cellWidget(0, 6));
    ASSERT_NE(remove, nullptr);
    remove->click();
    ASSERT_EQ(w.tableWidget->rowCount(), 2);

    writer.exec("ROLLBACK");
    ASSERT_TRUE(waitUntil(
        [&] { return cellText(1, DownloadListView::kChaptersColumn) == QStringLiteral("2/3"); },
        20000));
    EXPECT_EQ(cellText(0, 0), QStringLiteral("B"));
    EXPECT_EQ(cellText(0, DownloadListView::kChaptersColumn), QStringLiteral("--"));
}

TEST_F(DownloadListTest, SizePlaceTabAndSiteComeBackAtTheNextStartButNotOffEveryScreen) {
    {
        auto& w = open();
        w.setGeometry(40, 50, 1100, 800);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.tabWidget->setCurrentIndex(1);
        w.source_list->setCurrentIndex(2);
        BoxAnswerer answerer(QStringLiteral("确定"));
        ASSERT_TRUE(w.close());
        window.reset();
    }
    QSettings file(QStringLiteral("settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(file.value(QStringLiteral("window/tab")).toInt(), 1);
    EXPECT_EQ(file.value(QStringLiteral("window/geometry")).toRect(), QRect(40, 50, 1100, 800));
    {
        auto& w = open();
        EXPECT_EQ(w.geometry(), QRect(40, 50, 1100, 800));
        EXPECT_EQ(w.tabWidget->currentIndex(), 1);
        EXPECT_EQ(w.source_list->currentIndex(), 2);
        window.reset();
    }
    file.setValue(QStringLiteral("window/geometry"), QRect(9000, 9000, 1100, 800));
    file.sync();
    auto& w = open();
    EXPECT_EQ(w.size(), QSize(1062, 783));
    EXPECT_NE(w.pos(), QPoint(9000, 9000));
}

}  // namespace
}  // namespace tomeloom_test
