// The listener thread on a real queue, the loading mask, and the routing of results.
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMovie>
#include <QTest>

#include "common/log.h"
#include "common/working_files.h"
#include "tests/ui/window_fixture.h"
#include "ui/listen_thread.h"
#include "ui/loading_mask.h"
#include "ui/window_resources.h"

namespace tomeloom_test {
namespace {

using tomeloom::encodeMessage;
using tomeloom::ListenThread;
using tomeloom::LoadingMask;

// Five messages go into the queue and one comes out. The two unusable ones lie in front, so the
// thread has to survive them to reach the good one, and a valid result lies behind the stop
// message to show that the thread emits nothing once it has been told to end.
TEST(ListenThread, EmitsEveryTypeSkipsGarbageAndEndsOnStopWithoutEmittingIt) {
    testing_support::TempCurrentDir dir;
    tomeloom::prepareWorkingFiles();
    platform::QueueFolder folder;
    platform::MessageQueue queue(folder.endpoint("result"));

    // Locals are destroyed in reverse order, so the listener goes before the queue it was built
    // on, the queue before its folder, and the temporary directory last. Keep the declarations in
    // this order.
    ListenThread listener(queue);
    std::vector<JobMessage> delivered;
    // The receiver belongs to the test's thread. Naming it as the context makes Qt queue each
    // signal to that thread instead of running the lambda in the listener's, so the vector needs
    // no lock, but it stays empty until the test processes events.
    QObject receiver;
    QObject::connect(&listener, &ListenThread::sinOut, &receiver,
                     [&](const JobMessage& message) { delivered.push_back(message); });
    listener.start();

    JobMessage other;
    // A type other than those used for search results and downloads: the listener passes it on,
    // and choosing by type is left to the window.
    other["type"] = "7";
    other["x"] = 1;
    queue.put("not json at all {");
    // Valid JSON, but without a type, so it is skipped just like the text that does not parse.
    queue.put(R"({"no_type": 1})");
    queue.put(encodeMessage(other));
    queue.put(encodeMessage(tomeloom::makeStopMessage()));
    queue.put(encodeMessage(tomeloom::makeFailedSearchResult()));

    // wait() returns false if the thread is still running after five seconds, so a stop message
    // that went unheeded fails here instead of hanging the test.
    ASSERT_TRUE(listener.wait(5000));
    // The thread has ended, so every signal it emitted is posted already.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u);  // the stop message and what follows it never arrive
    EXPECT_EQ(delivered[0], other);
    const QString logged = QString::fromUtf8(testing_support::readDailyLogs());
    EXPECT_TRUE(logged.contains(QStringLiteral("not json at all {")));
    EXPECT_TRUE(logged.contains(QStringLiteral("{\"no_type\": 1}")));
}

// One message breaks the depth limit, one the size limit, and an ordinary result follows them. Its
// arrival shows that the thread outlived both.
TEST(ListenThread, SkipsMessagesNestedTooDeeplyOrTooLargeAndGoesOn) {
    testing_support::TempCurrentDir dir;
    tomeloom::prepareWorkingFiles();
    platform::QueueFolder folder;
    platform::MessageQueue queue(folder.endpoint("result"));

    ListenThread listener(queue);
    std::vector<JobMessage> delivered;
    QObject receiver;
    QObject::connect(&listener, &ListenThread::sinOut, &receiver,
                     [&](const JobMessage& message) { delivered.push_back(message); });
    listener.start();

    // A hundred thousand levels in 200 KB: copying it into the signal overflows the stack.
    const std::string deep =
        R"({"type":"1","data":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The text alone is 1,048,576 bytes, exactly 1 MiB, and the JSON around it adds 28, so the
    // message is just over the limit. The deep one above has only 200,020 bytes and can be caught
    // by its nesting alone.
    const std::string large =
        R"({"type":"2","novel_name":")" + std::string(1024 * 1024, 'x') + R"("})";
    queue.put(deep);
    queue.put(large);
    queue.put(encodeMessage(tomeloom::makeFailedSearchResult()));
    queue.put(encodeMessage(tomeloom::makeStopMessage()));

    ASSERT_TRUE(listener.wait(10000));
    // Everything it emitted was posted before it ended.
    QCoreApplication::processEvents();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], tomeloom::makeFailedSearchResult());
    const QString logged = QString::fromUtf8(testing_support::readFile(tomeloom::logFilePath()));
    EXPECT_TRUE(logged.contains(QStringLiteral("nested deeper than 64 levels")));
    EXPECT_TRUE(logged.contains(QStringLiteral("larger than 1 MiB")));
}

// Checks the parts of an animated mask first, then where it places itself, once over a hidden
// parent and once over a visible one.
TEST(LoadingMask, AnimationMaskIsATranslucentFramelessToolWithA50PixelLabel) {
    tomeloom::initUiResources();
    QWidget parent;
    parent.setGeometry(100, 100, 400, 300);
    // Created with new because the parent owns it and deletes it at the end of the test.
    auto* mask = new LoadingMask(&parent, QStringLiteral(":/loading/loading.gif"));
    EXPECT_EQ(mask->parentWidget(), &parent);
    EXPECT_EQ(mask->windowFlags(), Qt::FramelessWindowHint | Qt::Tool);
    EXPECT_TRUE(mask->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(mask->isHidden());
    ASSERT_NE(mask->movie, nullptr);
    EXPECT_EQ(mask->movie->state(), QMovie::Running);
    EXPECT_EQ(mask->label->movie(), mask->movie);
    EXPECT_EQ(mask->label->size(), QSize(50, 50));
    // Equal minimum and maximum mean a fixed size, so the layout can centre the label but not
    // stretch it.
    EXPECT_EQ(mask->label->minimumSize(), mask->label->maximumSize());
    // The frames are 37 by 37 pixels; scaling makes them fill the 50 by 50 label.
    EXPECT_TRUE(mask->label->hasScaledContents());
    EXPECT_TRUE(mask->label->testAttribute(Qt::WA_TranslucentBackground));
    QWidget* background = mask->centralWidget();
    EXPECT_EQ(background->objectName(), QStringLiteral("background"));
    EXPECT_EQ(background->styleSheet(),
              QStringLiteral("QWidget#background{background-color: rgba(255, 255, 255, 40%);}"));
    auto* layout = qobject_cast<QHBoxLayout*>(background->layout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), mask->label);

    // Over a hidden parent the mask keeps its own place.
    mask->show();
    EXPECT_NE(mask->size(), QSize(400, 300));
    mask->hide();

    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // A fresh mask, first shown when the parent is already on screen, has to cover it exactly.
    // Both are windows of their own, so the positions compared are screen coordinates.
    auto* second = new LoadingMask(&parent, QStringLiteral(":/loading/loading.gif"));
    second->show();
    EXPECT_EQ(second->pos(), parent.geometry().topLeft());
    EXPECT_EQ(second->size(), parent.geometry().size());
    // The animation sits in the middle.
    ASSERT_TRUE(waitUntil([&] { return second->label->geometry().center() != QPoint(0, 0); }));
    // The tolerance covers both axes together and absorbs the rounding of whole-pixel centres.
    EXPECT_LE((second->label->geometry().center() - second->rect().center()).manhattanLength(), 2);
}

TEST(LoadingMask, TipMaskSizesItsLabelToTheTextAndAVeilHasNeither) {
    QWidget parent;
    const QString tip = QStringLiteral("正在加载");
    // On the stack this must come after the parent: it is then destroyed first and leaves the
    // parent's child list, whereas a parent destroyed first would delete it a second time.
    LoadingMask withTip(&parent, QString(), tip);
    EXPECT_EQ(withTip.movie, nullptr);
    EXPECT_EQ(withTip.label->text(), tip);
    EXPECT_EQ(withTip.label->alignment(), Qt::AlignCenter);
    const QFontMetrics metrics(QFont(QStringLiteral("Microsoft YaHei"), 10, QFont::Normal));
    // The expected size is measured with the same font instead of being written as fixed numbers,
    // as it depends on the fonts installed.
    EXPECT_EQ(withTip.label->size(),
              QSize(metrics.horizontalAdvance(tip) + 10, metrics.height() + 5));

    LoadingMask veil(&parent);
    EXPECT_EQ(veil.movie, nullptr);
    EXPECT_TRUE(veil.label->text().isEmpty());
    EXPECT_EQ(veil.label->movie(), nullptr);
}

using RoutingTest = WindowTest;

// Runs three searches, each answered by a different kind of result, then a fourth that stays
// unanswered while messages of other kinds pass through.
TEST_F(RoutingTest, SearchResultHidesTheMaskWithOrWithoutHitsAndOtherTypesAreIgnored) {
    auto& w = open();
    w.show();
    w.name_input->setText(QStringLiteral("书名"));
    for (const JobMessage& result :
         {tomeloom::makeFailedSearchResult(), tomeloom::makeSearchResult({}),
          tomeloom::makeSearchResult(
              {{QStringLiteral("甲"), QStringLiteral("http://a/1"), QStringLiteral("某"),
                QStringLiteral("第一章"), QStringLiteral("2020-01-01")}})}) {
        w.search_btn->click();
        ASSERT_NE(w.loading_mask, nullptr);
        EXPECT_TRUE(w.loading_mask->isVisible());
        EXPECT_EQ(w.loading_mask->geometry(), w.geometry());
        putResult(result);
        ASSERT_TRUE(waitUntil([&] { return w.loading_mask->isHidden(); }));
        // Pressing the button empties the table, so the count belongs to this result alone and
        // does not add up over the loop.
        EXPECT_EQ(w.searchResultTable->rowCount(), tomeloom::hitsOf(result).size());
    }
    // A message of another type that carries what a search result and a download record
    // carry: routed as either, it would hide the mask, fill a row or add a download.
    w.search_btn->click();
    ASSERT_TRUE(w.loading_mask->isVisible());
    JobMessage other = tomeloom::makeDownloadRecord(
        QStringLiteral("乙"), QStringLiteral("http://b/1"), QStringLiteral("棉花糖"),
        QStringLiteral("2020-01-01 00:00:00"));
    w.novelDatas["乙"] = other;  // known, as a download the user started would be
    other["type"] = "5";
    other["data"] =
        JobMessage::array({JobMessage::array({"乙", "http://b/1", "某", "第一章", "--"})});
    putResult(other);
    // A marker that the window routes after the other one, with a mark of its own: a new
    // download's row.
    const JobMessage marker = tomeloom::makeDownloadRecord(
        QStringLiteral("丙"), QStringLiteral("http://c/1"), QStringLiteral("棉花糖"),
        QStringLiteral("2020-01-01 00:00:00"));
    w.novelDatas["丙"] = marker;
    putResult(marker);

    ASSERT_TRUE(waitUntil([&] { return w.tableWidget->rowCount() > 0; }));
    EXPECT_EQ(w.tableWidget->rowCount(), 1);
    EXPECT_TRUE(w.loading_mask->isVisible());
    // The last search of the loop left one row. None now means that the fourth click cleared it
    // and that the type \"5\" message put nothing in its place.
    EXPECT_EQ(w.searchResultTable->rowCount(), 0);
}

TEST_F(RoutingTest, ANewSearchReleasesTheMaskOfAnEarlierOneStillShown) {
    auto& w = open();
    w.show();
    w.name_input->setText(QStringLiteral("书名"));
    w.search_btn->click();
    // A QPointer turns null when its object is destroyed, so it can watch the first mask without
    // keeping it alive or dangling.
    QPointer<LoadingMask> first = w.loading_mask;
    w.search_btn->click();
    EXPECT_NE(w.loading_mask, first);
    // Polled, since the old mask may be deleted only once the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    EXPECT_TRUE(w.loading_mask->isVisible());
    EXPECT_EQ(takeDownloadMessages().size(), 2u);
}

}  // namespace
}  // namespace tomeloom_test
