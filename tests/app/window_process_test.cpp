// The window process as the user starts it, on the offscreen platform: working files, the start
// line, and the dispatcher as its child.
#include <gtest/gtest.h>
#ifdef _WIN32
// httplib (through the test kit) wants winsock2.h before windows.h.
#include <winsock2.h>

#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>
#else
#include <signal.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "common/clock.h"
#include "common/log.h"
#include "platform/message_queue.h"
#include "protocol/job_message.h"
#include "tests/app/process_kit.h"
#include "tests/testing/job_process.h"
#include "tests/testing/temp_dir.h"

using testing_support::readFile;
using testing_support::TempCurrentDir;

namespace {

QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> children;
#ifdef _WIN32
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        // Only the program's own (the dispatcher runs in the worker): Wine may give a process a
        // console host of its own as well.
        if (entry.th32ParentProcessID == static_cast<DWORD>(pid) &&
            (_wcsicmp(entry.szExeFile, L"tomeloom.exe") == 0 ||
             _wcsicmp(entry.szExeFile, L"tomeloom-worker.exe") == 0))
            children << static_cast<qint64>(entry.th32ProcessID);
    CloseHandle(snapshot);
#else
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray ids =
            readFile(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        for (const QByteArray& id : ids.split(' '))
            if (!id.trimmed().isEmpty())
                children << id.trimmed().toLongLong();
    }
#endif
    return children;
}

void killProcess(qint64 pid) {
#ifdef _WIN32
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 9);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

}  // namespace

TEST(WindowProcess, StartsWithWorkingFilesTheStartLineAndOneDispatcher) {
    // Qt's platform chosen by its variable, and by Qt's own argument with no display and no
    // variable at all: an argument of Qt's is the window's, not a mistyped sub-command's.
    const struct {
        const char* name;
        QStringList arguments;
        bool variable;
    } cases[] = {
        {"QT_QPA_PLATFORM", {}, true},
        {"-platform", {QStringLiteral("-platform"), QStringLiteral("offscreen")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempCurrentDir dir;
        QProcess window;
        QProcessEnvironment env = testing_support::environmentWithoutDisplay();
        if (c.variable)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(TOMELOOM_EXE), c.arguments);
        ASSERT_TRUE(window.waitForStarted());

        QList<qint64> children;
        // A deadline, not a verdict: under Wine on a busy machine a start can take many seconds.
        for (int i = 0; i < 1200 && children.isEmpty() && window.state() == QProcess::Running;
             ++i) {
            QThread::msleep(50);
            children = childrenOf(window.processId());
        }
        ASSERT_EQ(children.size(), 1)  // the dispatcher, and nothing else before any job
            << window.readAllStandardError().toStdString();

        EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("{}"));
        const QByteArray log = testing_support::readDailyLogs();
        const QRegularExpression line(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO \[log\.cpp\(log:\d+\)\] - )"
            R"(\*{18}MainRun开始运行\*{24}\r\n$)"));
        EXPECT_TRUE(line.match(QString::fromUtf8(log)).hasMatch()) << log.constData();
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("novels")));

        // Nothing here can press the window's close box; end both processes.
        killProcess(children.front());
        window.kill();
        window.waitForFinished();
    }
}

namespace {

// The queue folder a window made in `tmp`, once it is there.
QString queueFolderIn(const QString& tmp) {
    const QStringList found = QDir(tmp).entryList({QStringLiteral("tomeloom-*")}, QDir::Dirs);
    return found.size() == 1 ? tmp + QLatin1Char('/') + found.front() : QString();
}

}  // namespace

TEST(WindowProcess, ADispatcherWhoseWindowDiedFinishesItsDownloadAndRemovesTheQueueFolder) {
    TempCurrentDir dir;
    QTemporaryDir tmp(QStringLiteral("/tmp/tw-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    app_test::HoldingSite site;

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(TOMELOOM_EXE), QStringList());
    ASSERT_TRUE(window.waitForStarted());
    QList<qint64> children;
    ASSERT_TRUE(app_test::waitFor([&] {
        children = childrenOf(window.processId());
        return !children.isEmpty();
    }));
    const qint64 dispatcher = children.front();
    QString folder;
    ASSERT_TRUE(app_test::waitFor([&] { return !(folder = queueFolderIn(tmp.path())).isEmpty(); }));

    // A download as the window would queue it; the site holds its index page.
    const platform::MessageQueue download("ipc://" + folder.toStdString() + "/download_quequ");
    download.put(tomeloom::encodeMessage(tomeloom::makeDownloadRecord(
        QStringLiteral("孤本"), QString::fromStdString(site.url("/book/1/")),
        QStringLiteral("笔趣阁_la"), tomeloom::currentTimeText())));
    ASSERT_TRUE(site.waitArrived(1));

    window.kill();
    window.waitForFinished();
    const QString noticed = QStringLiteral("窗口进程已结束");
    ASSERT_TRUE(app_test::waitFor([&] {
        return QString::fromUtf8(readFile(tomeloom::logFilePath())).contains(noticed);
    })) << "the dispatcher did not notice that its window has gone";
    // The running download is not cut short.
    EXPECT_FALSE(app_test::processEnded(dispatcher));
    EXPECT_TRUE(QFileInfo::exists(folder));
    site.releaseAll();
    EXPECT_TRUE(app_test::waitFor([&] { return app_test::processEnded(dispatcher); }));
    EXPECT_FALSE(QFileInfo::exists(folder));
    const QByteArray log = readFile(tomeloom::logFilePath());
    EXPECT_TRUE(QString::fromUtf8(log).contains(QStringLiteral("小说下载失败：孤本")))
        << log.constData();
    platform::shutdownQueues();
}

TEST(WindowProcess, QueueFoldersLeftByKilledProcessesGoAtTheNextStart) {
    TempCurrentDir dir;
    QTemporaryDir tmp(QStringLiteral("/tmp/tw-XXXXXX"));
    ASSERT_TRUE(tmp.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());

    // A window and its dispatcher, both killed: their folder stays behind.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(TOMELOOM_EXE), QStringList());
    ASSERT_TRUE(first.waitForStarted());
    QList<qint64> children;
    ASSERT_TRUE(app_test::waitFor([&] {
        children = childrenOf(first.processId());
        return !children.isEmpty();
    }));
    QString left;
    ASSERT_TRUE(app_test::waitFor([&] {
        left = queueFolderIn(tmp.path());
        return !left.isEmpty() && readFile(left + QStringLiteral("/owners")).count('\n') == 2;
    })) << "the window and the dispatcher both own the folder";
    killProcess(children.front());
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(app_test::waitFor([&] { return app_test::processEnded(children.front()); }));
    ASSERT_TRUE(QFileInfo::exists(left));

    // A folder of another program of the same name, and one whose owner still runs, stay.
    const QString foreign = tmp.path() + QStringLiteral("/tomeloom-foreign");
    QDir().mkpath(foreign);
    const QString inUse = tmp.path() + QStringLiteral("/tomeloom-in-use");
    QDir().mkpath(inUse);
    testing_support::writeFile(inUse + QStringLiteral("/owners"),
                               QByteArray::number(QCoreApplication::applicationPid()) + "\n");

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(TOMELOOM_EXE), QStringList());
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(app_test::waitFor([&] {
        children = childrenOf(second.processId());
        return !children.isEmpty();
    }));
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    EXPECT_TRUE(QFileInfo::exists(inUse));
    killProcess(children.front());
    second.kill();
    second.waitForFinished();
}
