#include "tests/ui/window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>

#include "common/log.h"
#include "common/working_files.h"

namespace tomeloom_test {

QStringList texts(const std::vector<const char*>& utf8) {
    QStringList out;
    for (const char* text : utf8)
        out << QString::fromUtf8(text);
    return out;
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // The condition is tested before the clock, so work that finishes in the last round still
        // counts as success.
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside a running event loop deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qSleep(2);
    }
    return true;
}

BoxAnswerer::BoxAnswerer(QString answer, bool escape)
    : BoxAnswerer(answer.isEmpty() ? QStringList() : QStringList{answer}) {
    // The delegated constructor has already cleared the flag and started the timer. poll() cannot
    // run before this line, because the timer fires only from an event loop.
    escape_ = escape;
}

BoxAnswerer::BoxAnswerer(QStringList answers) : answers_(std::move(answers)), escape_(false) {
    // A modal box blocks its caller in a nested event loop. The timer keeps firing in that loop,
    // which is how a box gets answered while the test is stuck behind it.
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(10);
}

// A modal box first (it holds up whoever opened it), else any message box on screen: the
// window's outcome boxes wait beside it without blocking.
QMessageBox* openBox() {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        box && box->isVisible())
        return box;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

void BoxAnswerer::poll() {
    QMessageBox* box = openBox();
    if (!box)
        return;
    seen.push_back({box->windowTitle(), box->text()});
    if (escape_) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (answers_.isEmpty() || answers_.contains(button->text())) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << answers_.join(QLatin1Char('/')).toStdString() << " in "
                  << box->text().toStdString();
    box->reject();
}

WindowTest::WindowTest()
    : download_quequ(folder.endpoint("download")), result_quequ(folder.endpoint("result")) {
    tomeloom::prepareWorkingFiles();
    // Binds the reading end now, as the dispatcher does at start; a writer that connected before
    // it would keep the process for the queue's linger time at exit.
    takeDownloadMessages();
}

WindowTest::~WindowTest() {
    window.reset();
}

void WindowTest::writeHistory(const QByteArray& bytes) {
    testing_support::writeFile(QStringLiteral("history.dat"), bytes);
}

tomeloom::MyMainWindow& WindowTest::open() {
    // On a second call the new window is built before the old one is destroyed, so both exist for
    // a moment on the same queues.
    window = std::make_unique<tomeloom::MyMainWindow>(download_quequ, result_quequ);
    return *window;
}

std::vector<JobMessage> WindowTest::takeDownloadMessages() {
    // The window puts from this thread, so a marker put now arrives after everything it put.
    JobMessage marker;
    marker["type"] = "marker";
    download_quequ.put(tomeloom::encodeMessage(marker));
    std::vector<JobMessage> messages;
    for (;;) {
        auto message = tomeloom::decodeMessage(download_quequ.take());
        if (!message) {
            ADD_FAILURE() << "undecodable message on download_quequ";
            // The loop goes on to the marker even after a bad message, so nothing is left over for
            // the next call.
            continue;
        }
        if (*message == marker)
            return messages;
        messages.push_back(*message);
    }
}

void WindowTest::putResult(const JobMessage& message) {
    result_quequ.put(tomeloom::encodeMessage(message));
}

void WindowTest::showHits(const tomeloom::HitList& hits) {
    const int before = window->searchResultTable->rowCount();
    putResult(tomeloom::makeSearchResult(hits));
    // Waits for the exact sum: with 3 rows before and 2 hits, for 5 rows.
    ASSERT_TRUE(
        waitUntil([&] { return window->searchResultTable->rowCount() == before + hits.size(); }));
}

QString WindowTest::cellText(int row, int column) const {
    const QTableWidgetItem* item = window->tableWidget->item(row, column);
    return item ? item->text() : QString();
}

QString WindowTest::logText() const {
    return QString::fromUtf8(testing_support::readDailyLogs());
}

}  // namespace tomeloom_test
