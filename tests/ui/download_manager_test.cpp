// The download table as jobs report: the two steps of a download, deleting rows while downloads
// run, results for records that are gone, and opening files.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <mutex>

#include "protocol/download_turn.h"
#include "platform/message_box.h"
#include "tests/ui/window_fixture.h"

namespace tomeloom_test {
namespace {

// The helpers chain together: queue() gets rows into the table, outcome() builds a job's final
// record from the one the window holds, and report() delivers it and answers its box. outcome()
// has to run while the window still has the record, since operator[] on a missing name would add
// an empty entry and spoil later contains() checks.
class DownloadManagerTest : public WindowTest {
protected:
    // The last test's handler captures locals of its body by reference. Clearing it here keeps a
    // later message box from calling into variables that no longer exist.
    ~DownloadManagerTest() override { platform::setMessageBoxHandler({}); }

    // Queues the hits' downloads through their buttons, in the order given.
    void queue(const QStringList& names) {
        auto& w = *window;
        w.name_input->setText(QStringLiteral("书名"));
        w.search_btn->click();
        tomeloom::HitList hits;
        for (const QString& name : names)
            hits << tomeloom::Hit{name, QStringLiteral("http://x/") + name, QStringLiteral("a"),
                                  QStringLiteral("b"), QStringLiteral("c")};
        showHits(hits);
        // Counted before the clicks, so the wait below holds whether the table starts empty or
        // already has loaded rows.
        const int before = w.tableWidget->rowCount();
        for (const QString& name : names) {
            // Looked up by name because the result table need not keep the order of the hits:
            // further down, of B and C the second one sits in row 0.
            for (int row = 0; row < w.searchResultTable->rowCount(); ++row)
                if (w.searchResultTable->item(row, 0)->text() == name)
                    qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(row, 5))->click();
        }
        // A click alone adds no row; the row appears when the queued copy comes back through the
        // event loop. ASSERT_TRUE leaves only this helper on a timeout, not the calling test.
        ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == before + names.size(); }));
        takeDownloadMessages();
    }
    // What a download job sends back for `name`.
    JobMessage outcome(const QString& name, int flag, const QString& path = QStringLiteral("--")) {
        // A copy, so the window's own record stays unchanged until the outcome is delivered.
        JobMessage record = window->novelDatas[tomeloom::toUtf8(name)];
        record["download_flag"] = flag;
        record["endTime"] = "2020-07-21 10:00:00";
        // Only a finished download has a size and a path. With flag 3 the `path` argument is
        // ignored and both members keep what the queued record had.
        if (flag == 2) {
            record["size"] = "2.34 MB";
            record["novel_path"] = tomeloom::toUtf8(path);
        }
        return record;
    }
    // Sends a job's outcome and waits until its box has been answered and handled.
    std::vector<SeenBox> report(const JobMessage& record) {
        // Has to exist before the result goes out, because the box opens while waitUntil turns the
        // event loop. If no box comes, the returned list is empty and the callers that check its
        // size fail there.
        BoxAnswerer answerer;
        putResult(record);
        waitUntil([&] { return !answerer.seen.empty(); });
        // Gives the code that follows the closed box time to finish, and a second box time to show
        // up in the count.
        QTest::qWait(30);
        return answerer.seen;
    }
    // Null when the cell holds no widget or one that is not a button, which lets callers tell a
    // button cell from a text cell.
    QPushButton* button(int row, int column) {
        return qobject_cast<QPushButton*>(window->tableWidget->cellWidget(row, column));
    }
    // Reads the position kept in the record, not the one in the table, so tests can check that the
    // two agree.
    int rowNum(const char* name) { return window->novelDatas[name]["row_num"].get<int>(); }
};

TEST_F(DownloadManagerTest, AFinishedOrFailedRecordUpdatesTheRowItsFirstStepInserted) {
    QDir().mkdir(QStringLiteral("novels"));
    testing_support::writeFile(QStringLiteral("novels/甲.txt"), "x");
    // The file is written by a relative path and reported by an absolute one; both name the same
    // file because the test's working directory is `dir`.
    const QString existing = dir.file(QStringLiteral("novels/甲.txt"));
    open();
    queue({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")});
    // Rows from the top: 丙, 乙, 甲.
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));
    EXPECT_EQ(window->tableWidget->item(0, 3)->textAlignment(), int(Qt::AlignCenter));

    struct Case {
        QString name;
        int flag;
        QString path;
        int row;
        QString box, state, size, openCell;  // openCell: "打开" button, text, or empty
    };
    // The three outcomes of the open cell: a finished book whose file exists gets a button, a
    // finished one whose file is gone gets a text, and a failed one stays empty. Results arrive
    // from the bottom row up, and no row moves.
    const Case cases[] = {
        {QStringLiteral("甲"), 2, existing, 2, QStringLiteral("甲下载完成"),
         QStringLiteral("已完成"), QStringLiteral("2.34 MB"), QStringLiteral("打开")},
        {QStringLiteral("乙"), 2, QStringLiteral("/gone/乙.txt"), 1, QStringLiteral("乙下载完成"),
         QStringLiteral("已完成"), QStringLiteral("2.34 MB"), QStringLiteral("文件不存在")},
        {QStringLiteral("丙"), 3, QString(), 0, QStringLiteral("丙下载失败"),
         QStringLiteral("下载失败"), QStringLiteral("--"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto boxes = report(outcome(c.name, c.flag, c.path));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("提示"));
        EXPECT_EQ(boxes[0].text, c.box);
        ASSERT_TRUE(waitUntil([&] { return cellText(c.row, 1) == c.state; }));
        EXPECT_EQ(cellText(c.row, 0), c.name);
        EXPECT_EQ(cellText(c.row, 3), QStringLiteral("2020-07-21 10:00:00"));
        EXPECT_EQ(window->tableWidget->item(c.row, 3)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_EQ(cellText(c.row, 4), c.size);
        const QString openCell = button(c.row, 5) ? button(c.row, 5)->text() : cellText(c.row, 5);
        EXPECT_EQ(openCell, c.openCell);
        ASSERT_NE(button(c.row, 6), nullptr);
        EXPECT_EQ(button(c.row, 6)->text(), QStringLiteral("删除"));
        const JobMessage& record = window->novelDatas[tomeloom::toUtf8(c.name)];
        EXPECT_EQ(record["download_flag"], c.flag);
        EXPECT_EQ(record["row_num"], c.row);
    }
    // Still three: each outcome went into the row made when the download was queued instead of
    // adding another.
    EXPECT_EQ(window->tableWidget->rowCount(), 3);
}

// New rows go in at the top, so L, loaded at 0, is pushed down to 3 by A, B and C. Deleting C at
// row 0 then moves each remaining record up by one: B 1 to 0, A 2 to 1, L 3 to 2.
TEST_F(DownloadManagerTest, DeletingShiftsRowsAndLaterResultsLandInTheRightRows) {
    QDir().mkdir(QStringLiteral("novels"));
    testing_support::writeFile(QStringLiteral("novels/C.txt"), "kept");
    writeHistory(R"({"L": {"type": "2", "row_num": 0, "download_flag": 3, "novel_name": "L", )"
                 R"("novel_url": "u", "novel_source": "s", "startTime": "t", "endTime": "e", )"
                 R"("size": "--", "novel_path": "--"}})");
    open();
    queue({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_EQ(rowNum("C"), 0);
    EXPECT_EQ(rowNum("B"), 1);
    EXPECT_EQ(rowNum("A"), 2);
    EXPECT_EQ(rowNum("L"), 3);

    // C is finished first because a running row has no delete button yet.
    report(outcome(QStringLiteral("C"), 2, dir.file(QStringLiteral("novels/C.txt"))));
    ASSERT_NE(button(0, 6), nullptr);
    button(0, 6)->click();
    EXPECT_FALSE(window->novelDatas.contains("C"));
    EXPECT_EQ(rowNum("B"), 0);
    EXPECT_EQ(rowNum("A"), 1);
    EXPECT_EQ(rowNum("L"), 2);
    // Deleting a row drops the record but leaves the downloaded book on disk.
    EXPECT_TRUE(QFile::exists(QStringLiteral("novels/C.txt")));

    // A and B were at rows 2 and 1 when queued. Their results must follow the shifted numbers, 1
    // and 0, or A's failure would land in L's row.
    report(outcome(QStringLiteral("A"), 3));
    report(outcome(QStringLiteral("B"), 2, QStringLiteral("/gone/B.txt")));
    QStringList names, states;
    for (int row = 0; row < window->tableWidget->rowCount(); ++row) {
        names << cellText(row, 0);
        states << cellText(row, 1);
    }
    EXPECT_EQ(names, texts({"B", "A", "L"}));
    EXPECT_EQ(states, texts({"已完成", "下载失败", "下载失败"}));

    // Deleting the bottom row shifts nobody.
    button(2, 6)->click();
    EXPECT_EQ(window->tableWidget->rowCount(), 2);
    EXPECT_EQ(rowNum("B"), 0);
    EXPECT_EQ(rowNum("A"), 1);
}

// A record gets its row number at the click, but its row only when the copy returns. In between,
// records and table disagree, and a deletion in that gap must still leave numbers that fit the
// rows to come.
TEST_F(DownloadManagerTest, DeletingWhileQueuedCopiesAreStillOnTheirWayKeepsRowsInStep) {
    open();
    queue({QStringLiteral("A")});
    report(outcome(QStringLiteral("A"), 3));
    window->name_input->setText(QStringLiteral("书名"));
    window->search_btn->click();
    showHits({{QStringLiteral("B"), QStringLiteral("http://x/B"), QStringLiteral("a"),
               QStringLiteral("b"), QStringLiteral("c")},
              {QStringLiteral("C"), QStringLiteral("http://x/C"), QStringLiteral("a"),
               QStringLiteral("b"), QStringLiteral("c")}});
    // Both downloads are queued and A's row deleted before either copy comes back.
    qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(1, 5))->click();  // B
    qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(0, 5))->click();  // C
    // No event loop has run since the clicks, so the table still shows A alone although B and C
    // already have records.
    ASSERT_EQ(window->tableWidget->rowCount(), 1);
    button(0, 6)->click();
    EXPECT_EQ(rowNum("C"), 0);
    EXPECT_EQ(rowNum("B"), 1);
    // The copies come back in click order, each going in on top: B first, then C above it, which
    // matches the numbers checked before the rows existed.
    ASSERT_TRUE(waitUntil([&] { return window->tableWidget->rowCount() == 2; }));
    EXPECT_EQ(cellText(0, 0), QStringLiteral("C"));
    EXPECT_EQ(cellText(1, 0), QStringLiteral("B"));
    report(outcome(QStringLiteral("B"), 3));
    EXPECT_EQ(cellText(1, 1), QStringLiteral("下载失败"));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));
}

TEST_F(DownloadManagerTest, AWaitingDownloadSaysSoUntilItsJobStarts) {
    using tomeloom::kTypeDownloadStarted;
    using tomeloom::kTypeDownloadWaiting;
    using tomeloom::makeDownloadTurn;
    open();
    queue({QStringLiteral("甲"), QStringLiteral("乙")});
    // Rows from the top: 乙, 甲.
    const JobMessage second = window->novelDatas["乙"];
    putResult(makeDownloadTurn(kTypeDownloadWaiting, second));
    ASSERT_TRUE(waitUntil([&] { return cellText(0, 1) == QStringLiteral("等待中"); }));
    EXPECT_EQ(window->tableWidget->item(0, 1)->textAlignment(), int(Qt::AlignCenter));
    EXPECT_EQ(cellText(1, 1), QStringLiteral("下载中"));
    // Word about another download of the same name (an older start) changes nothing.
    JobMessage older = second;
    older["startTime"] = "2000-01-01 00:00:00";
    putResult(makeDownloadTurn(kTypeDownloadStarted, older));
    // Sent after the outdated word on purpose: once 甲's row shows this one, the earlier message
    // has been handled too, so the next check proves it was ignored rather than still pending.
    putResult(makeDownloadTurn(kTypeDownloadWaiting, window->novelDatas["甲"]));
    ASSERT_TRUE(waitUntil([&] { return cellText(1, 1) == QStringLiteral("等待中"); }));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("等待中"));
    putResult(makeDownloadTurn(kTypeDownloadStarted, second));
    ASSERT_TRUE(waitUntil([&] { return cellText(0, 1) == QStringLiteral("下载中"); }));
    EXPECT_EQ(cellText(1, 1), QStringLiteral("等待中"));
    report(outcome(QStringLiteral("乙"), 3));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载失败"));
    // The record itself is untouched by the word.
    EXPECT_EQ(window->novelDatas["甲"].size(), 10u);

    // The word may come before the row: the row then shows up waiting.
    window->name_input->setText(QStringLiteral("书名"));
    window->search_btn->click();
    showHits({{QStringLiteral("丙"), QStringLiteral("http://x/丙"), QStringLiteral("a"),
               QStringLiteral("b"), QStringLiteral("c")}});
    qobject_cast<QPushButton*>(window->searchResultTable->cellWidget(0, 5))->click();
    // Called directly instead of through putResult, so the word is handled before the event loop
    // can deliver the row's copy.
    window->callbackQthread(makeDownloadTurn(kTypeDownloadWaiting, window->novelDatas["丙"]));
    ASSERT_TRUE(waitUntil([&] { return window->tableWidget->rowCount() == 3; }));
    EXPECT_EQ(cellText(0, 0), QStringLiteral("丙"));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("等待中"));
    window->callbackQthread(makeDownloadTurn(kTypeDownloadStarted, window->novelDatas["丙"]));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));
}

TEST_F(DownloadManagerTest, ResultsAndButtonsOfANameWithoutARecord) {
    writeHistory(R"({"书": {"type": "2", "row_num": 0, "download_flag": 3, "novel_name": "书", )"
                 R"("novel_url": "u", "novel_source": "s", "startTime": "t", "endTime": "e", )"
                 R"("size": "--", "novel_path": "--"}})");
    open();
    queue({QStringLiteral("书")});  // replaces the loaded record; the old row stays at the bottom
    ASSERT_EQ(window->tableWidget->rowCount(), 2);
    // Taken now because the record is deleted next, and outcome() needs it.
    const JobMessage final = outcome(QStringLiteral("书"), 2, QStringLiteral("/gone/书.txt"));

    // Two rows share the name but there is one record, so the old row's button removes the new
    // download's record while the new row stays.
    button(1, 6)->click();  // deletes the record through the old row
    EXPECT_FALSE(window->novelDatas.contains("书"));
    ASSERT_EQ(window->tableWidget->rowCount(), 1);
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));

    // The job's result has no record to update: the box, and nothing else.
    const auto boxes = report(final);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("书下载完成"));
    EXPECT_EQ(cellText(0, 1), QStringLiteral("下载中"));
    EXPECT_FALSE(window->novelDatas.contains("书"));
    EXPECT_EQ(window->tableWidget->rowCount(), 1);

    // "删除" in a row whose name has no record removes that row alone.
    queue({QStringLiteral("别的")});
    report(outcome(QStringLiteral("别的"), 3));
    ASSERT_EQ(window->tableWidget->rowCount(), 2);
    window->novelDatas["书"] = final;
    // 别的 went in above, so the row of 书 is now 1, while `final` still carries the 0 it had when
    // copied. The button appearing in row 1 shows that the window goes by its own record's number.
    window->novelDatas["书"]["row_num"] = 1;
    report(final);  // the in-progress row of 书, row 1 now, gets its 删除 button
    window->novelDatas.erase("书");
    ASSERT_NE(button(1, 6), nullptr);
    button(1, 6)->click();
    ASSERT_EQ(window->tableWidget->rowCount(), 1);
    EXPECT_EQ(cellText(0, 0), QStringLiteral("别的"));
    EXPECT_EQ(rowNum("别的"), 0);
}

TEST_F(DownloadManagerTest, OpenRunsTheEditorOnAnExistingFileElseShowsTheNativeBox) {
    // Stands in for the desktop's opener: a real process that notes its one argument.
    QDir().mkdir(QStringLiteral("bin"));
    const QString opened = dir.file(QStringLiteral("opened.txt"));
    const QString script = dir.file(QStringLiteral("bin/xdg-open"));
    // Writes the first argument alone and without a newline, so the file can be compared with the
    // path as it is. The space in the book's name would cut the path short if it were split into
    // several arguments.
    testing_support::writeFile(script,
                               "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.toUtf8() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Put back however the test ends, so that a failure here cannot leak into later tests.
    struct RestorePath {
        QByteArray path = qgetenv("PATH");
        ~RestorePath() { qputenv("PATH", path); }
    } restorePath;
    // Put in front so that the lookup finds this script before any installed opener. restorePath
    // has already saved the old value by now.
    qputenv("PATH", dir.file(QStringLiteral("bin")).toUtf8() + ":" + restorePath.path);

    std::vector<std::string> nativeBoxes;
    std::mutex boxesLock;
    // Caption, text and icon are joined into one string, so a single comparison checks all three.
    // The lock allows for a call from another thread while the test polls the count.
    platform::setMessageBoxHandler(
        [&](const std::string& text, const std::string& caption, platform::MessageBoxIcon icon) {
            std::lock_guard guard(boxesLock);
            nativeBoxes.push_back(caption + "|" + text +
                                  (icon == platform::MessageBoxIcon::Warning ? "|warning" : ""));
        });
    auto boxCount = [&] {
        std::lock_guard guard(boxesLock);
        return nativeBoxes.size();
    };

    QDir().mkdir(QStringLiteral("novels"));
    const QString novel = dir.file(QStringLiteral("novels/书 名.txt"));
    testing_support::writeFile(novel, "x");
    open();
    queue({QStringLiteral("书 名")});
    report(outcome(QStringLiteral("书 名"), 2, novel));
    ASSERT_NE(button(0, 5), nullptr);

    button(0, 5)->click();
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(opened); }));
    // The shell creates the file before printf fills it, so its existence alone does not mean the
    // path has been written.
    EXPECT_TRUE(waitUntil([&] { return testing_support::readFile(opened) == novel.toUtf8(); }));
    EXPECT_EQ(boxCount(), 0u);

    // Whether the file exists is asked anew at each press.
    ASSERT_TRUE(QFile::remove(novel));
    button(0, 5)->click();
    ASSERT_TRUE(waitUntil([&] { return boxCount() == 1; }));
    EXPECT_EQ(nativeBoxes[0], "警告|文件不存在|warning");

    // A row whose record was deleted through another row of the same name.
    window->novelDatas.erase("书 名");
    // The button outlives the record. With nothing to look up, the press must end in the same
    // warning as a missing file.
    button(0, 5)->click();
    ASSERT_TRUE(waitUntil([&] { return boxCount() == 2; }));
    EXPECT_EQ(nativeBoxes[1], "警告|文件不存在|warning");
}

}  // namespace
}  // namespace tomeloom_test
