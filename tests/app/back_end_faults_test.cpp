// The back end's processes when something goes wrong: a hostile message on the dispatcher's
// queue, and a dispatcher that dies under the window.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "protocol/job_message.h"
#include "common/log.h"
#include "platform/message_queue.h"
#include "tests/testing/queue_reader_word.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

QString logText() {
    return QString::fromUtf8(readFile(logFilePath()));
}

#ifndef _WIN32
// The children of a process, read from /proc.
QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray ids =
            readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        for (const QByteArray& id : ids.split(' '))
            if (!id.trimmed().isEmpty())
                children << id.trimmed().toLongLong();
    }
    return children;
}
#endif

// Polls until `done` holds, for at most a generous while.
template <typename Done>
bool eventually(Done done) {
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        QThread::msleep(10);
    }
    return false;
}

}  // namespace

TEST(BackEndFaults, TheDispatcherSkipsMessagesNestedTooDeeplyOrTooLargeAndGoesOn) {
    TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
    QProcess dispatcher;
    dispatcher.start(
        QStringLiteral(TOMELOOM_EXE),
        {QStringLiteral("--tomeloom-role=dispatcher"),
         QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
         QString::fromStdString("--tomeloom-result-queue=" + result.bindReader().endpoint())});
    ASSERT_TRUE(dispatcher.waitForStarted());

    // A hundred thousand levels in 200 KB: handing it to a job re-encodes it, recursively.
    const std::string deep = R"({"type":"1","keyword":"ab","novel_source":"x","deep":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string large =
        R"({"type":"1","keyword":")" + std::string(1024 * 1024, 'x') + R"(","novel_source":"x"})";
    download.put(deep);
    download.put(large);
    // Still listening: a search of a site key not in the catalogue answers with the failed result.
    download.put(encodeMessage(makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有"))));
    std::string bytes = result.take();
    while (testing_support::takeInQueueReader(bytes))
        bytes = result.take();
    const auto answer = decodeMessage(bytes);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["data"], "");

    download.put(encodeMessage(makeStopMessage()));
    ASSERT_TRUE(dispatcher.waitForFinished(20000));
    EXPECT_EQ(dispatcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(dispatcher.exitCode(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("nested deeper than 64 levels")));
    EXPECT_TRUE(log.contains(QStringLiteral("larger than 1 MiB")));
    platform::shutdownQueues();
}

TEST(BackEndFaults, AJobGivenAMessageNestedTooDeeplyLogsItAndEnds) {
    TempCurrentDir dir;
    platform::QueueFolder folder;
    platform::MessageQueue download{folder.endpoint("download_quequ")};
    platform::MessageQueue result{folder.endpoint("result_quequ")};
    QProcess job;
    job.start(
        QStringLiteral(TOMELOOM_EXE),
        {QStringLiteral("--tomeloom-role=job"),
         QString::fromStdString("--tomeloom-download-queue=" + download.endpoint()),
         QString::fromStdString("--tomeloom-result-queue=" + result.bindReader().endpoint())});
    ASSERT_TRUE(job.waitForStarted());
    job.write(QByteArray(R"({"type":"1","keyword":"ab","novel_source":"x","deep":)") +
              QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    job.closeWriteChannel();
    ASSERT_TRUE(job.waitForFinished(20000));
    EXPECT_EQ(job.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(job.exitCode(), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("nested deeper than 64 levels")));
    platform::shutdownQueues();
}

// Reads its children from /proc and kills with a signal: Linux only.
#ifndef _WIN32
TEST(BackEndFaults, TheWindowStartsANewDispatcherWhenItsDispatcherIsKilled) {
    TempCurrentDir dir;
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(TOMELOOM_EXE), QStringList());
    ASSERT_TRUE(window.waitForStarted());

    QList<qint64> children;
    ASSERT_TRUE(
        eventually([&] { return (children = childrenOf(window.processId())).size() == 1; }));
    const qint64 first = children.front();
    ::kill(static_cast<pid_t>(first), SIGKILL);

    // The dead one is waited for and a new one takes its place.
    ASSERT_TRUE(eventually([&] {
        children = childrenOf(window.processId());
        return children.size() == 1 && children.front() != first;
    }));
    EXPECT_TRUE(eventually(
        [&] { return logText().contains(QStringLiteral("后台进程意外结束，已重新启动")); }));

    // Nothing here can answer the window's boxes; end both processes, the window first so that
    // it cannot start yet another dispatcher.
    window.kill();
    window.waitForFinished();
    ::kill(static_cast<pid_t>(children.front()), SIGKILL);
}
#endif
