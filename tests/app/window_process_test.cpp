// The window process as the user starts it, on the offscreen platform: working files, the start
// line, and the dispatcher as its child.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>
#else
#include <signal.h>
#endif

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include "common/log.h"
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
        // Only the program's own: Wine may give a process a console host of its own as well.
        if (entry.th32ParentProcessID == static_cast<DWORD>(pid) &&
            _wcsicmp(entry.szExeFile, L"tomeloom.exe") == 0)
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
    TempCurrentDir dir;
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(TOMELOOM_EXE), QStringList());
    ASSERT_TRUE(window.waitForStarted());

    QList<qint64> children;
    for (int i = 0; i < 100 && children.isEmpty(); ++i) {
        QThread::msleep(50);
        children = childrenOf(window.processId());
    }
    ASSERT_EQ(children.size(), 1);  // the dispatcher, and nothing else before any job

    EXPECT_EQ(readFile(QStringLiteral("history.dat")), QByteArray("{}"));
    const QByteArray log = readFile(tomeloom::logFilePath());
    const QRegularExpression line(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO \[log\.cpp\(log:\d+\)\] - )"
                       R"(\*{18}MainRun开始运行\*{24}\r\n$)"));
    EXPECT_TRUE(line.match(QString::fromUtf8(log)).hasMatch()) << log.constData();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("novels")));

    // Nothing here can press the window's close box; end both processes.
    killProcess(children.front());
    window.kill();
    window.waitForFinished();
}
