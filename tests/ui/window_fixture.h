#pragma once
// A window on real queues in a fresh current folder, and the helpers the window's tests share:
// waiting while the event loop runs, reading what the window put on download_quequ, and
// answering the message boxes the window opens.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/job_message.h"
#include "platform/message_queue.h"
#include "tests/testing/temp_dir.h"
#include "ui/my_main_window.h"

namespace tomeloom_test {

using tomeloom::JobMessage;

// UTF-8 literals as a QStringList.
QStringList texts(const std::vector<const char*>& utf8);

// Runs the event loop until `done` holds or `ms` have passed; returns `done()`.
bool waitUntil(const std::function<bool()>& done, int ms = 5000);

struct SeenBox {
    QString title;
    QString text;
};

// While alive, answers every message box, modal or not: presses the button whose text is `answer`
// (the first button when empty, or Escape when `escape`), and keeps what each box said.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QString answer = QString(), bool escape = false);
    // Presses, in each box, the first button whose text is one of `answers`.
    explicit BoxAnswerer(QStringList answers);
    std::vector<SeenBox> seen;

private:
    void poll();
    QStringList answers_;
    bool escape_;
    QTimer timer_;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    void writeHistory(const QByteArray& bytes);
    tomeloom::MyMainWindow& open();
    // Every message the window has put on download_quequ so far (waits for none).
    std::vector<JobMessage> takeDownloadMessages();
    // Puts a message on result_quequ as a job would.
    void putResult(const JobMessage& message);
    // Adds a hit list through the real listener and waits until the rows are there.
    void showHits(const tomeloom::HitList& hits);
    QString cellText(int row, int column) const;  // download table; "" for no item
    QString logText() const;

    testing_support::TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download_quequ;
    platform::MessageQueue result_quequ;
    std::unique_ptr<tomeloom::MyMainWindow> window;
};

}  // namespace tomeloom_test
