// How the window tells what came of the downloads: rows first, then boxes that neither block the
// window nor take the keyboard, one box for the outcomes of one kind that arrive together, a
// cancel that says it was one, and a failure that says why, in its box and its row.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "protocol/download_control.h"
#include "tests/ui/window_fixture.h"

namespace tomeloom_test {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

QList<QMessageBox*> visibleBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

class OutcomeBoxesTest : public WindowTest {
protected:
    ~OutcomeBoxesTest() override {
        for (QMessageBox* box : visibleBoxes())
            box->close();
    }
    // Queues a download of each name from the hits of one search; waits for their rows.
    void queue(const QStringList& names) {
        auto& w = *window;
        w.name_input->setText(u("书名"));
        w.search_btn->click();
        tomeloom::HitList hits;
        for (const QString& name : names)
            hits << tomeloom::Hit{name, u("http://x/") + name, u("a"), u("b"), u("c")};
        showHits(hits);
        for (int row = 0; row < w.searchResultTable->rowCount(); ++row)
            qobject_cast<QPushButton*>(w.searchResultTable->cellWidget(row, 5))->click();
        ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() == names.size(); }));
        takeDownloadMessages();
    }
    JobMessage outcome(const QString& name, int flag, const JobMessage& extra = {}) {
        JobMessage final = window->novelDatas[name.toStdString()];
        final["download_flag"] = flag;
        final["endTime"] = "2030-01-01 00:00:00";
        if (extra.is_object())
            for (const auto& [key, value] : extra.items())
                final[key] = value;
        return final;
    }
    int rowOf(const QString& name) const {
        for (int row = 0; row < window->tableWidget->rowCount(); ++row)
            if (cellText(row, 0) == name)
                return row;
        return -1;
    }
};

TEST_F(OutcomeBoxesTest, OutcomesArrivingTogetherMakeOneBoxOfEachKindThatLeavesTheKeyboardAlone) {
    auto& w = open();
    w.resize(1000, 600);
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    queue({u("甲"), u("乙"), u("丙"), u("丁")});
    // The user types the next title while the downloads end.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.name_input->clear();
    w.name_input->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == w.name_input; }));

    JobMessage update = JobMessage::object();
    update["new_chapters"] = 2;
    JobMessage why = JobMessage::object();
    const QString reason = u("网站 127.0.0.1 返回 HTTP 503（服务暂时不可用）");
    why[tomeloom::kFailureReasonMember] = reason.toStdString();
    putResult(outcome(u("甲"), tomeloom::Finished));
    putResult(outcome(u("乙"), tomeloom::Finished));
    putResult(outcome(u("丙"), tomeloom::Finished, update));
    putResult(outcome(u("丁"), tomeloom::Failed, why));

    // Each row shows its outcome while no box stands in front of it yet.
    ASSERT_TRUE(waitUntil([&] { return cellText(rowOf(u("丁")), 1) == u("下载失败"); }));
    for (const char* name : {"甲", "乙", "丙"})
        EXPECT_EQ(cellText(rowOf(u(name)), 1), u("已完成")) << name;
    EXPECT_TRUE(visibleBoxes().isEmpty()) << "a box before its row was updated";

    ASSERT_TRUE(waitUntil([&] { return visibleBoxes().size() == 2; }));
    QTest::qWait(400);
    const QList<QMessageBox*> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 2);
    QMessageBox* good = boxes[0]->icon() == QMessageBox::Information ? boxes[0] : boxes[1];
    QMessageBox* bad = good == boxes[0] ? boxes[1] : boxes[0];
    EXPECT_EQ(good->icon(), QMessageBox::Information);
    EXPECT_EQ(good->text(), u("甲下载完成\n\n乙下载完成\n\n丙下载完成\n新增 2 章"));
    EXPECT_EQ(bad->icon(), QMessageBox::Warning);
    EXPECT_EQ(bad->text(), u("丁下载失败\n") + reason);
    for (QMessageBox* box : boxes) {
        EXPECT_EQ(box->windowTitle(), u("提示"));
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->windowModality(), Qt::NonModal);
        // A standard button, which the loaded translation names "确定".
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The keyboard stayed in the name field: what is typed goes on landing there.
    EXPECT_EQ(QApplication::focusWidget(), w.name_input);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("santi"));
    EXPECT_EQ(w.name_input->text(), QStringLiteral("santi"));

    // The failed row says why, under the same first line as its box.
    const int failed = rowOf(u("丁"));
    EXPECT_EQ(w.tableWidget->item(failed, 1)->toolTip(), u("丁下载失败\n") + reason);
    EXPECT_EQ(w.tableWidget->item(failed, 0)->toolTip(), u("丁下载失败\n") + reason);
    EXPECT_EQ(tomeloom::textField(w.novelDatas["丁"], tomeloom::kFailureReasonMember), reason);

    // Closing the boxes is all they ask.
    for (QMessageBox* box : boxes)
        box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(waitUntil([] { return visibleBoxes().isEmpty(); }));
}

TEST_F(OutcomeBoxesTest, ACancelIsToldAsACancelAndAnUpdateWithNothingNewAsGoodNews) {
    auto& w = open();
    w.show();
    queue({u("停"), u("新")});
    JobMessage cancelled = JobMessage::object();
    cancelled["cancelled"] = true;
    JobMessage nothingNew = JobMessage::object();
    nothingNew["new_chapters"] = 0;
    BoxAnswerer answerer;
    putResult(outcome(u("停"), tomeloom::Failed, cancelled));
    putResult(outcome(u("新"), tomeloom::Finished, nothingNew));
    ASSERT_TRUE(waitUntil([&] { return !answerer.seen.empty(); }));
    QTest::qWait(400);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, u("新没有新章节"));
    EXPECT_EQ(cellText(rowOf(u("停")), 1), u("已取消"));
    EXPECT_EQ(w.statusbar->currentMessage(), u("停已取消下载"));
    for (const SeenBox& box : answerer.seen)
        EXPECT_FALSE(box.text.contains(u("下载失败"))) << box.text.toStdString();
}

TEST_F(OutcomeBoxesTest, AFailedRecordOfTheHistoryKeepsItsReasonInItsRow) {
    writeHistory(QByteArrayLiteral(
        R"({"A": {"type": "2", "row_num": 0, "download_flag": 3, "novel_name": "A", )"
        R"("novel_url": "http://x/a", "novel_source": "s", "startTime": "2020-01-01 00:00:00", )"
        R"("endTime": "2020-01-01 00:10:00", "size": "--", "novel_path": "--", )"
        R"("failure_reason": "\u65e0\u6cd5\u8fde\u63a5\u7f51\u7ad9 a.example"}})"));
    auto& w = open();
    ASSERT_EQ(w.tableWidget->rowCount(), 1);
    EXPECT_EQ(w.tableWidget->item(0, 1)->toolTip(), u("A下载失败\n无法连接网站 a.example"));
}

}  // namespace
}  // namespace tomeloom_test
