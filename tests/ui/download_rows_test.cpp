// A download row beyond its buttons: the progress bar of a running download, the mark of a book
// with missing chapters, a cancelled download, and the right-click menu with what it sends.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <optional>

#include "catalogue/novel_source_data.h"

#include "common/clock.h"
#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "epub/epub_writer.h"
#include "store/book_store.h"
#include "tests/epub/epubcheck.h"
#include "tests/ui/window_fixture.h"
#include "ui/download_progress_delegate.h"

namespace tomeloom_test {
namespace {

using tomeloom::DownloadProgress;
using tomeloom::kDownloadProgressRole;

// A finished or failed record as history.dat holds it, with extra members appended.
std::string historyRecord(const std::string& name, int flag, const std::string& extra = "",
                          const std::string& source = "s") {
    return "\"" + name +
           "\": {\"type\": \"2\", \"row_num\": 0, \"download_flag\": " + std::to_string(flag) +
           ", \"novel_name\": \"" + name + "\", \"novel_url\": \"http://x/" + name +
           "\", \"novel_source\": \"" + source + "\", \"startTime\": \"2020-01-01 00:00:00\", " +
           "\"endTime\": \"2020-01-01 00:10:00\", \"size\": \"--\", \"novel_path\": \"--\"" +
           extra + "}";
}

class DownloadRowsTest : public WindowTest {
protected:
    ~DownloadRowsTest() override { tomeloom::setClockForTests({}); }

    // Loads `records` (the last on top) and shows the window, so that rows have places.
    tomeloom::MyMainWindow& openWith(const std::vector<std::string>& records) {
        std::string text = "{";
        for (const std::string& record : records)
            text += (text.size() > 1 ? ", " : "") + record;
        writeHistory(QByteArray::fromStdString(text + "}"));
        auto& w = open();
        w.resize(1000, 600);
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }
    // Queues a download of `name` as the search tab does and waits for its row.
    void queue(const QString& name) {
        auto& w = *window;
        w.name_input->setText(QStringLiteral("书名"));
        w.search_btn->click();
        showHits({{name, QStringLiteral("http://x/") + name, QStringLiteral("a"),
                   QStringLiteral("b"), QStringLiteral("c")}});
        const int before = w.tableWidget->rowCount();
        qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(0, 5))->click();
        ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == before + 1; }));
        takeDownloadMessages();
    }
    JobMessage& record(const char* name) { return window->novelDatas[name]; }
    // The job's final record for the window's record of `name`, with `extra` members.
    JobMessage outcome(const char* name, int flag, const JobMessage& extra = JobMessage::object()) {
        JobMessage final = record(name);
        final["download_flag"] = flag;
        final["endTime"] = "2030-01-01 00:00:00";
        for (const auto& [key, value] : extra.items())
            final[key] = value;
        return final;
    }
    std::vector<SeenBox> report(const JobMessage& final) {
        BoxAnswerer answerer;
        putResult(final);
        EXPECT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
        QTest::qWait(30);
        return answerer.seen;
    }
    QTableWidgetItem* state(int row) { return window->tableWidget->item(row, 1); }
    std::optional<DownloadProgress> progress(int row) {
        const QVariant value = state(row)->data(kDownloadProgressRole);
        if (!value.isValid())
            return std::nullopt;
        return value.value<DownloadProgress>();
    }
    // Opens the row's menu as a right click does, notes its entries and picks `choice` (none:
    // closes the menu).
    QStringList menuOf(int row, const QString& choice = QString(), int column = 0) {
        QStringList entries;
        bool shown = false;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown = true;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                entries << action->text();
                if (action->text() == choice)
                    chosen = action;
            }
            if (chosen)
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
            else
                QTest::keyClick(menu, Qt::Key_Escape);
        });
        const QTableWidget* table = window->tableWidget;
        emit window->tableWidget->customContextMenuRequested(
            table->visualRect(table->model()->index(row, column)).center());
        EXPECT_TRUE(shown);
        return entries;
    }
};

TEST_F(DownloadRowsTest, ProgressMessagesMoveTheBarOfTheirOwnRunningRow) {
    auto& w = openWith({});
    queue(QStringLiteral("甲"));
    queue(QStringLiteral("乙"));  // rows from the top: 乙, 甲
    const JobMessage second = record("乙");
    QTableWidgetItem* item = state(0);
    EXPECT_FALSE(progress(0));
    const QRect cell = w.tableWidget->visualItemRect(item);
    const QImage plain = w.tableWidget->viewport()->grab(cell).toImage();

    // The dispatcher held it back; the job's first progress says it runs after all.
    putResult(tomeloom::makeDownloadTurn(tomeloom::kTypeDownloadWaiting, second));
    ASSERT_TRUE(waitUntil([&] { return state(0)->text() == QStringLiteral("等待中"); }));
    for (int done = 0; done <= 3; ++done)
        putResult(tomeloom::makeDownloadProgress(second, done, 12, done == 3 ? 1 : 0));
    // Progress of another download of the same name (an older start) is not this row's.
    JobMessage older = second;
    older["startTime"] = "2000-01-01 00:00:00";
    putResult(tomeloom::makeDownloadProgress(older, 11, 12, 0));
    putResult(tomeloom::makeDownloadProgress(record("甲"), 5, 40, 0));
    ASSERT_TRUE(waitUntil([&] { return progress(1).has_value(); }));
    ASSERT_TRUE(progress(0));
    EXPECT_EQ(progress(0)->done, 3);
    EXPECT_EQ(progress(0)->total, 12);
    EXPECT_EQ(progress(0)->failed, 1);
    EXPECT_EQ(progress(1)->done, 5);
    EXPECT_EQ(progress(1)->total, 40);
    // One cell changes: the item stays, and so does its text.
    EXPECT_EQ(state(0), item);
    EXPECT_EQ(state(0)->text(), QStringLiteral("下载中"));
    EXPECT_EQ(tomeloom::DownloadProgressDelegate::barText(*progress(0)), QStringLiteral("3/12"));

    // The bar is drawn, and drawn anew as it moves.
    const QImage atThree = w.tableWidget->viewport()->grab(cell).toImage();
    putResult(tomeloom::makeDownloadProgress(second, 9, 12, 1));
    ASSERT_TRUE(waitUntil([&] { return progress(0)->done == 9; }));
    const QImage atNine = w.tableWidget->viewport()->grab(cell).toImage();
    EXPECT_NE(atThree, plain);
    EXPECT_NE(atNine, atThree);

    // While the site holds the download back the bar says so, and says no more once it goes on.
    putResult(tomeloom::makeDownloadProgress(second, 9, 12, 1, 7));
    ASSERT_TRUE(waitUntil([&] { return progress(0)->throttledSeconds == 7; }));
    EXPECT_EQ(tomeloom::DownloadProgressDelegate::barText(*progress(0)),
              QStringLiteral("网站限流，7 秒后继续"));
    putResult(tomeloom::makeDownloadProgress(second, 9, 12, 1));
    ASSERT_TRUE(waitUntil([&] { return progress(0)->throttledSeconds == 0; }));
    EXPECT_EQ(tomeloom::DownloadProgressDelegate::barText(*progress(0)), QStringLiteral("9/12"));

    // The dispatcher's late word keeps the bar; the final record ends it.
    putResult(tomeloom::makeDownloadTurn(tomeloom::kTypeDownloadStarted, second));
    putResult(tomeloom::makeDownloadProgress(record("甲"), 7, 40, 0));
    ASSERT_TRUE(waitUntil([&] { return progress(1)->done == 7; }));
    ASSERT_TRUE(progress(0));
    EXPECT_EQ(progress(0)->done, 9);
    EXPECT_EQ(state(0)->text(), QStringLiteral("下载中"));
    report(outcome("乙", 2));
    EXPECT_EQ(state(0)->text(), QStringLiteral("已完成"));
    EXPECT_FALSE(progress(0));
    // A finished row takes no more progress.
    putResult(tomeloom::makeDownloadProgress(second, 12, 12, 0));
    putResult(tomeloom::makeDownloadProgress(record("甲"), 8, 40, 0));
    ASSERT_TRUE(waitUntil([&] { return progress(1)->done == 8; }));
    EXPECT_FALSE(progress(0));
}

TEST_F(DownloadRowsTest, MissingChaptersMarkTheRowAndCancelledDownloadsSayCancelled) {
    openWith({historyRecord("满", 2, R"(, "missing": 150, "missing_chapters": ["第1章 起"])"),
              historyRecord("停", 3, R"(, "cancelled": true)"),
              historyRecord("败", 3, R"(, "missing": 2, "missing_chapters": ["a", "b"])"),
              historyRecord("好", 2)});
    // Rows from the top: 好, 败, 停, 满.
    struct Case {
        int row;
        QString state, tip;
    };
    const Case loaded[] = {
        {0, QStringLiteral("已完成"), QString()},
        {1, QStringLiteral("下载失败"), QString()},
        {2, QStringLiteral("已取消"), QString()},
        {3, QStringLiteral("已完成"), QStringLiteral("缺少 150 章：第1章 起\n…")},
    };
    for (const Case& c : loaded) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(state(c.row)->text(), c.state);
        EXPECT_EQ(state(c.row)->toolTip(), c.tip);
        EXPECT_EQ(window->tableWidget->item(c.row, 0)->toolTip(), c.tip);
        EXPECT_EQ(state(c.row)->icon().isNull(), c.tip.isEmpty());
    }

    // From a job: the members come with the record, and go when the next record lacks them.
    queue(QStringLiteral("新"));
    JobMessage gaps = JobMessage::object();
    gaps["missing"] = 3;
    gaps["missing_chapters"] = {"第12章 风", "第15章 雨", "第20章 雪"};
    // Each with why it is missing, where that is known.
    gaps["missing_reasons"] = {"", "网站返回了限流页面", "与第12章内容相同"};
    const auto boxes = report(outcome("新", 2, gaps));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("新下载完成"));
    EXPECT_EQ(state(0)->text(), QStringLiteral("已完成"));
    EXPECT_EQ(state(0)->toolTip(),
              QStringLiteral("缺少 3 章：第12章 风\n第15章 雨（网站返回了限流页面）\n"
                             "第20章 雪（与第12章内容相同）"));
    EXPECT_FALSE(state(0)->icon().isNull());
    EXPECT_EQ(record("新")["missing"], 3);
    EXPECT_EQ(record("新")["missing_chapters"].size(), 3u);
    EXPECT_EQ(record("新")["missing_reasons"].size(), 3u);

    JobMessage cancelled = JobMessage::object();
    cancelled["cancelled"] = true;
    queue(QStringLiteral("停下"));
    // A cancel is the user's own doing: the row and the status bar say so, and no box says it
    // failed.
    {
        BoxAnswerer answerer;
        putResult(outcome("停下", 3, cancelled));
        ASSERT_TRUE(waitUntil([&] { return state(0)->text() == QStringLiteral("已取消"); }));
        QTest::qWait(500);
        EXPECT_TRUE(answerer.seen.empty());
    }
    EXPECT_EQ(window->statusbar->currentMessage(), QStringLiteral("停下已取消下载"));
    EXPECT_TRUE(state(0)->toolTip().isEmpty());
    EXPECT_EQ(record("停下")["cancelled"], true);
}

// The job hears the hit's author; the window's record stays the download record. The details
// the job sends back go over the row's name, are kept with the record, and come back from
// history.dat.
TEST_F(DownloadRowsTest, TheNameTellsTheBooksDetailsAndOnlyTheJobHearsTheHitsAuthor) {
    openWith({historyRecord(
        "旧", 2,
        R"(, "novel_details": {"author": "甲", "status": "完结", "description": "一行\n二行"})")});
    EXPECT_EQ(window->tableWidget->item(0, 0)->toolTip(),
              QStringLiteral("作者：甲\n状态：完结\n简介：一行\n二行"));

    auto& w = *window;
    w.name_input->setText(QStringLiteral("书名"));
    w.search_btn->click();
    showHits({{QStringLiteral("新"), QStringLiteral("http://x/新"), QStringLiteral("乙"),
               QStringLiteral("b"), QStringLiteral("c")},
              {QStringLiteral("无名"), QStringLiteral("http://x/无名"), QStringLiteral("--"),
               QStringLiteral("b"), QStringLiteral("c")}});
    for (const int hit : {1, 0}) {
        const int before = w.tableWidget->rowCount();
        qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(hit, 5))->click();
        ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == before + 1; }));
    }
    std::vector<JobMessage> requests;
    for (const JobMessage& message : takeDownloadMessages())
        if (message.value("type", "") == "2")
            requests.push_back(message);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].value("novel_author", ""), "乙");
    // A site that gives no author gives the job none either.
    EXPECT_FALSE(requests[1].contains("novel_author"));
    for (const char* name : {"新", "无名"}) {
        EXPECT_FALSE(record(name).contains("novel_author")) << name;
        EXPECT_EQ(record(name).size(), 10u) << name;
    }

    JobMessage details = JobMessage::object();
    details["novel_details"] = {{"author", "乙"},
                                {"category", "玄幻"},
                                {"status", "连载"},
                                {"update_time", "2026-12-30 08:15:02"},
                                {"latest_chapter", "第9章 终"}};
    report(outcome("新", 2, details));
    int row = -1;
    for (int at = 0; at < w.tableWidget->rowCount(); ++at)
        if (cellText(at, 0) == QStringLiteral("新"))
            row = at;
    ASSERT_GE(row, 0);
    EXPECT_EQ(window->tableWidget->item(row, 0)->toolTip(),
              QStringLiteral("作者：乙\n分类：玄幻\n状态：连载\n更新时间：2026-12-30 08:15:02\n"
                             "最新章节：第9章 终"));
    EXPECT_EQ(record("新")["novel_details"], details["novel_details"]);
}

TEST_F(DownloadRowsTest, TheMenuOffersWhatTheRowsStateAllows) {
    // The same book as the one queued below (the window's first site), so the new download takes
    // over its record.
    const std::string firstSite = tomeloom::novel_source().keys().first().toStdString();
    openWith({historyRecord("旧", 3, "", firstSite), historyRecord("缺", 2, R"(, "missing": 1)"),
              historyRecord("全", 2), historyRecord("停", 3, R"(, "cancelled": true)"),
              historyRecord("败", 3)});
    queue(QStringLiteral("跑"));
    queue(QStringLiteral("等"));
    putResult(tomeloom::makeDownloadTurn(tomeloom::kTypeDownloadWaiting, record("等")));
    queue(QStringLiteral("旧"));  // 旧's loaded row at the bottom now shows a record gone
    // Rows from the top: 旧 (new), 等, 跑, 败, 停, 全, 缺, 旧 (loaded).
    ASSERT_TRUE(waitUntil([&] { return state(1)->text() == QStringLiteral("等待中"); }));
    struct Case {
        int row;
        QStringList entries;
    };
    const Case cases[] = {
        {0, texts({"取消下载", "全部检查更新", "打开所在文件夹"})},
        {1, texts({"取消下载", "全部检查更新", "打开所在文件夹"})},
        {2, texts({"取消下载", "全部检查更新", "打开所在文件夹"})},
        {3, texts({"继续下载", "全部检查更新", "打开所在文件夹"})},
        {4, texts({"继续下载", "全部检查更新", "打开所在文件夹"})},
        {5, texts({"检查更新", "导出…", "导出 EPUB", "全部检查更新", "打开所在文件夹"})},
        {6, texts({"补全缺失章节", "检查更新", "导出…", "导出 EPUB", "全部检查更新",
                   "打开所在文件夹"})},
        {7, texts({"全部检查更新", "打开所在文件夹"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(menuOf(c.row), c.entries);
    }
    // Over a button the menu is the row's all the same; below the last row there is none.
    EXPECT_EQ(menuOf(4, QString(), 6), texts({"继续下载", "全部检查更新", "打开所在文件夹"}));
    bool shown = false;
    QTimer::singleShot(50, [&] {
        if (QWidget* menu = QApplication::activePopupWidget()) {
            shown = true;
            menu->close();
        }
    });
    emit window->tableWidget->customContextMenuRequested(
        QPoint(10, window->tableWidget->viewport()->height() - 3));
    QTest::qWait(100);
    EXPECT_FALSE(shown);
    // Closing the menus sent nothing.
    EXPECT_TRUE(takeDownloadMessages().empty());

    // Cancel asks the dispatcher by the row's name and start time; the row waits for the answer.
    EXPECT_EQ(menuOf(1, QStringLiteral("取消下载")).size(), 3);
    const auto sent = takeDownloadMessages();
    ASSERT_EQ(sent.size(), 1u);
    JobMessage cancel = JobMessage::object();
    cancel["type"] = "download_cancel";
    cancel["novel_name"] = "等";
    cancel["startTime"] = record("等")["startTime"];
    EXPECT_EQ(sent[0], cancel);
    EXPECT_EQ(state(1)->text(), QStringLiteral("等待中"));
}

TEST_F(DownloadRowsTest, ContinueFillAndUpdateReuseTheRowForANewDownload) {
    openWith({historyRecord("续", 3, R"(, "cancelled": true)"),
              historyRecord("补", 2, R"(, "missing": 2, "missing_chapters": ["x", "y"])"),
              historyRecord("新", 2)});
    // Rows from the top: 新, 补, 续.
    queue(QStringLiteral("别"));  // a row above them, so row_num must follow the table
    tomeloom::setClockForTests([] { return QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)); });
    const QString newStart = QStringLiteral("2031-02-03 04:05:06");
    struct Case {
        const char* name;
        int row;
        QString entry;
        const char* mode;
    };
    const Case cases[] = {
        {"续", 3, QStringLiteral("继续下载"), "continue"},
        {"补", 2, QStringLiteral("补全缺失章节"), "fill"},
        {"新", 1, QStringLiteral("检查更新"), "update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menuOf(c.row, c.entry);
        const auto sent = takeDownloadMessages();
        ASSERT_EQ(sent.size(), 1u);
        JobMessage expected = tomeloom::makeDownloadRecord(
            QString::fromUtf8(c.name), QStringLiteral("http://x/") + QString::fromUtf8(c.name),
            QStringLiteral("s"), newStart);
        expected["row_num"] = c.row;
        expected["mode"] = c.mode;
        EXPECT_EQ(sent[0], expected);
        expected.erase("mode");
        EXPECT_EQ(record(c.name), expected);
        EXPECT_EQ(window->tableWidget->rowCount(), 4);
        EXPECT_EQ(state(c.row)->text(), QStringLiteral("下载中"));
        EXPECT_EQ(cellText(c.row, 2), newStart);
        EXPECT_EQ(cellText(c.row, 3), QStringLiteral("--"));
        EXPECT_TRUE(state(c.row)->toolTip().isEmpty());
        EXPECT_EQ(window->tableWidget->cellWidget(c.row, 5), nullptr);
        EXPECT_EQ(window->tableWidget->cellWidget(c.row, 6), nullptr);
        EXPECT_EQ(menuOf(c.row), texts({"取消下载", "全部检查更新", "打开所在文件夹"}));
        putResult(tomeloom::makeDownloadProgress(record(c.name), 1, 2, 0));
        ASSERT_TRUE(waitUntil([&] { return progress(c.row).has_value(); }));
    }

    // Deleting the row above moves them up; their final records land in their own rows.
    report(outcome("别", 3));
    qobject_cast<QPushButton*>(window->tableWidget->cellWidget(0, 6))->click();
    ASSERT_EQ(window->tableWidget->rowCount(), 3);

    const auto continued = report(outcome("续", 2));
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0].text, QStringLiteral("续下载完成"));
    EXPECT_EQ(cellText(2, 0), QStringLiteral("续"));
    EXPECT_EQ(state(2)->text(), QStringLiteral("已完成"));
    EXPECT_FALSE(record("续").contains("cancelled"));

    const auto filled = report(outcome("补", 2));
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_EQ(state(1)->text(), QStringLiteral("已完成"));
    EXPECT_TRUE(state(1)->toolTip().isEmpty());

    JobMessage nothingNew = JobMessage::object();
    nothingNew["new_chapters"] = 0;
    const auto updated = report(outcome("新", 2, nothingNew));
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].title, QStringLiteral("提示"));
    EXPECT_EQ(updated[0].text, QStringLiteral("新没有新章节"));
    EXPECT_EQ(state(0)->text(), QStringLiteral("已完成"));
    EXPECT_EQ(cellText(0, 2), newStart);
    ASSERT_NE(window->tableWidget->cellWidget(0, 6), nullptr);

    JobMessage someNew = JobMessage::object();
    someNew["new_chapters"] = 4;
    menuOf(0, QStringLiteral("检查更新"));
    takeDownloadMessages();
    const auto found = report(outcome("新", 2, someNew));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, QStringLiteral("新下载完成\n新增 4 章"));
}

TEST_F(DownloadRowsTest, ExportEpubWritesTheFinishedBookAndSaysWhereOrWhyNot) {
    {
        // The book as its download left it in the store: a chapter fetched, one failed.
        QDir().mkpath(QStringLiteral("novels"));
        tomeloom::store::BookStore books(tomeloom::store::BookStore::defaultPath());
        const qint64 book = books.openBook(QStringLiteral("s"), QStringLiteral("http://x/书"),
                                           QStringLiteral("书"), QStringLiteral("作者"));
        books.setIndex(book,
                       {{1, QStringLiteral("http://x/1.html"), QStringLiteral("第一章")},
                        {2, QStringLiteral("http://x/2.html"), QStringLiteral("第二章")}},
                       tomeloom::store::BookStore::Index::Replace);
        books.chapterFetched(book, 1, QStringLiteral("第一章"), QStringLiteral("正文"));
        books.chapterFailed(book, 2, QStringLiteral("超时"));
        books.flush();
    }
    openWith({historyRecord("书", 2, R"(, "missing": 1, "missing_chapters": ["第二章"])"),
              historyRecord("无", 2)});
    // Rows from the top: 无 (no book in the store), 书.
    struct Case {
        int row;
        QString box;
        QString file;
    };
    const QString path = QDir::toNativeSeparators(dir.file(QStringLiteral("novels/书.epub")));
    const Case cases[] = {
        {1, QStringLiteral("书已导出为 EPUB：\n") + path, path},
        {0, QStringLiteral("无导出 EPUB 失败：书库中没有这本书的章节"),
         dir.file(QStringLiteral("novels/无.epub"))},
    };
    QString epubcheckSkipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        BoxAnswerer answerer;
        menuOf(c.row, QStringLiteral("导出 EPUB"));
        ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
        QTest::qWait(30);
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen[0].title, QStringLiteral("提示"));
        EXPECT_EQ(answerer.seen[0].text, c.box);
        EXPECT_EQ(QFileInfo::exists(c.file), c.file == path);
    }
    EXPECT_VALID_EPUB(path, epubcheckSkipped);
    // The rows stay as they were, and nothing went to the dispatcher.
    EXPECT_EQ(window->tableWidget->rowCount(), 2);
    EXPECT_EQ(state(1)->text(), QStringLiteral("已完成"));
    EXPECT_TRUE(takeDownloadMessages().empty());
    if (!epubcheckSkipped.isEmpty())
        GTEST_SKIP() << epubcheckSkipped.toStdString();
}

TEST_F(DownloadRowsTest, OpenFolderOpensTheNovelsFolder) {
    // Stands in for the desktop's opener: a real process that notes its one argument.
    QDir().mkdir(QStringLiteral("bin"));
    const QString opened = dir.file(QStringLiteral("opened.txt"));
    const QString script = dir.file(QStringLiteral("bin/xdg-open"));
    testing_support::writeFile(script,
                               "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.file(QStringLiteral("bin")).toUtf8() + ":" + path);

    openWith({historyRecord("书", 3)});
    menuOf(0, QStringLiteral("打开所在文件夹"));
    EXPECT_TRUE(waitUntil([&] { return !testing_support::readFile(opened).isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(testing_support::readFile(opened)),
              dir.file(QStringLiteral("novels")));
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("novels"))).isDir());
    EXPECT_TRUE(takeDownloadMessages().empty());
    qputenv("PATH", path);
}

// "全部检查更新" sends what each finished row's "检查更新" would, and the answers make one box.
TEST_F(DownloadRowsTest, UpdateAllSendsOneUpdatePerFinishedBookAndShowsOneBox) {
    openWith({historyRecord("甲", 2), historyRecord("乙", 3),
              historyRecord("丙", 2, ", \"chapter_range\": \"5-\"")});
    // From the top: 丙, 乙, 甲. The menu of any row offers it, the failed one's too.
    EXPECT_TRUE(menuOf(1).contains(QStringLiteral("全部检查更新")));
    menuOf(1, QStringLiteral("全部检查更新"));
    std::vector<JobMessage> sent;
    ASSERT_TRUE(waitUntil([&] {
        for (JobMessage& message : takeDownloadMessages())
            sent.push_back(std::move(message));
        return sent.size() >= 2;
    }));
    ASSERT_EQ(sent.size(), 2u);
    std::map<std::string, JobMessage> byName;
    for (const JobMessage& message : sent) {
        EXPECT_EQ(message["mode"], "update");
        EXPECT_EQ(message["download_flag"], 1);
        byName[message["novel_name"].get<std::string>()] = message;
    }
    ASSERT_EQ(byName.count("甲") + byName.count("丙"), 2u);
    EXPECT_FALSE(byName["甲"].contains("chapter_range"));
    EXPECT_EQ(byName["丙"]["chapter_range"], "5-");
    EXPECT_EQ(state(0)->text(), QStringLiteral("下载中"));
    EXPECT_EQ(state(1)->text(), QStringLiteral("下载失败"));
    // While the run goes on another is not started.
    EXPECT_FALSE(window->updateAllBooks());
    EXPECT_TRUE(takeDownloadMessages().empty());

    BoxAnswerer answerer;
    putResult(outcome("甲", 2, {{"size", "9.9 KB"}, {"novel_path", "--"}, {"new_chapters", 3}}));
    ASSERT_TRUE(waitUntil([&] { return state(2)->text() == QStringLiteral("已完成"); }));
    EXPECT_TRUE(answerer.seen.empty());
    putResult(outcome(
        "丙", 3,
        {{"failure_reason", "目录页未能读取：网站 127.0.0.1 返回 HTTP 404（页面不存在）"}}));
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
    QTest::qWait(30);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text,
              QStringLiteral("1 本有新章节，共 3 章；1 本失败：丙（目录页未能读取：网站 127.0.0.1 "
                             "返回 HTTP 404（页面不存在））"));
    EXPECT_EQ(state(0)->text(), QStringLiteral("下载失败"));
    // The range stays with the book's record.
    EXPECT_EQ(record("丙")["chapter_range"], "5-");
    // Once it has ended, the next run may start.
    EXPECT_TRUE(window->updateAllBooks());
}

TEST_F(DownloadRowsTest, TheSettingsScheduleUpdateAllAndARunningOneIsLeftAlone) {
    testing_support::writeFile(dir.file(QStringLiteral("settings.ini")),
                               "[books]\nupdate_every_minutes=1\n");
    openWith({historyRecord("甲", 2), historyRecord("乙", 2)});
    auto* timer = window->findChild<QTimer*>(QStringLiteral("library_update_timer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 60 * 1000);
    // A minute is long for a test: the same timer, sooner.
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
    timer->start(20);
    std::vector<JobMessage> sent;
    // Ticks after the first find the run still going and send nothing more.
    ASSERT_TRUE(waitUntil([&] {
        for (JobMessage& message : takeDownloadMessages())
            sent.push_back(std::move(message));
        return ticks >= 4;
    }));
    for (JobMessage& message : takeDownloadMessages())
        sent.push_back(std::move(message));
    timer->stop();
    ASSERT_EQ(sent.size(), 2u);
    for (const JobMessage& message : sent)
        EXPECT_EQ(message["mode"], "update");
}

TEST_F(DownloadRowsTest, WithoutAScheduleThereIsNoTimer) {
    openWith({historyRecord("甲", 2)});
    EXPECT_EQ(window->findChild<QTimer*>(QStringLiteral("library_update_timer")), nullptr);
}

}  // namespace
}  // namespace tomeloom_test
