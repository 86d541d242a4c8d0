// The processes the window starts, seen from outside through /proc: the dispatcher and the jobs
// run in the worker, which loads no GUI library, and a job's box comes from a short-lived process
// of the window's executable.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "protocol/job_message.h"
#include "platform/message_queue.h"
#include "tests/app/process_kit.h"
#include "tests/testing/temp_dir.h"

using testing_support::TempCurrentDir;

namespace {

std::string executableOf(long long pid) {
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().toStdString();
}

// The shared libraries mapped into `pid`, by file name.
QStringList librariesOf(long long pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList names;
    if (!maps.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int path = line.indexOf('/');
        if (path < 0)
            continue;
        const QString name = QFileInfo(QString::fromUtf8(line.mid(path))).fileName();
        if (name.contains(QLatin1String(".so")) && !names.contains(name))
            names << name;
    }
    return names;
}

// The libraries of Qt's GUI stack and of the display under it, by name, blank-separated.
std::string guiLibraries(const QStringList& libraries) {
    QStringList found;
    for (const QString& library : libraries)
        for (const char* prefix : {"libQt5Gui.", "libQt5Widgets.", "libGL.", "libGLX.", "libEGL.",
                                   "libX11.", "libxcb.", "libxkbcommon"})
            if (library.startsWith(QLatin1String(prefix)))
                found << library;
    return found.join(QLatin1Char(' ')).toStdString();
}

QString queueFolderIn(const QString& tmp) {
    const QStringList found = QDir(tmp).entryList({QStringLiteral("tomeloom-*")}, QDir::Dirs);
    return found.size() == 1 ? tmp + QLatin1Char('/') + found.front() : QString();
}

// A window on the offscreen platform, and one of its jobs showing a box: a search of a site the
// catalogue lacks fails at once, with a warning box.
class WorkerProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A display of sorts, so that a job has somewhere to show its box.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        window.setProcessEnvironment(env);
        window.start(QStringLiteral(TOMELOOM_EXE), QStringList());
        ASSERT_TRUE(window.waitForStarted());
        std::vector<long long> children;
        ASSERT_TRUE(app_test::waitFor([&] {
            children = app_test::childrenOf(window.processId());
            return !children.empty();
        }));
        dispatcher = children.front();
        QString folder;
        ASSERT_TRUE(
            app_test::waitFor([&] { return !(folder = queueFolderIn(tmp.path())).isEmpty(); }));

        const platform::MessageQueue download("ipc://" + folder.toStdString() + "/download_quequ");
        download.put(tomeloom::encodeMessage(
            tomeloom::makeSearchRequest(QStringLiteral("ab"), QStringLiteral("没有这个网站"))));
        ASSERT_TRUE(app_test::waitFor([&] {
            for (const long long candidate : app_test::childrenOf(dispatcher))
                for (const long long child : app_test::childrenOf(candidate))
                    if (app_test::commandLineOf(child).find("--tomeloom-message-box") !=
                        std::string::npos) {
                        job = candidate;
                        box = child;
                        return true;
                    }
            return false;
        })) << "no job showed a box";
        // Past its start-up: it is there to be read.
        ASSERT_TRUE(app_test::waitFor(
            [&] { return executableOf(box) == executableOf(window.processId()); }));
    }
    void TearDown() override {
        // Nothing here can press the window's close box; end both processes.
        if (dispatcher > 0)
            ::kill(static_cast<pid_t>(dispatcher), SIGKILL);
        window.kill();
        window.waitForFinished();
        platform::shutdownQueues();
    }

    TempCurrentDir dir;
    QTemporaryDir tmp{QStringLiteral("/tmp/tw-XXXXXX")};
    QProcess window;
    long long dispatcher = 0;
    long long job = 0;
    long long box = 0;
};

}  // namespace

TEST_F(WorkerProcess, TheWindowsJobsLoadNoGuiLibraryAndTheirBoxesComeFromTheWindowsExecutable) {
    const std::string worker =
        QFileInfo(QStringLiteral(TOMELOOM_EXE)).absolutePath().toStdString() + "/tomeloom-worker";
    EXPECT_EQ(executableOf(dispatcher), worker);
    EXPECT_EQ(executableOf(job), worker);
    EXPECT_NE(app_test::commandLineOf(box).find("--tomeloom-message-box warning"),
              std::string::npos)
        << app_test::commandLineOf(box);
    for (const long long pid : {dispatcher, job}) {
        const QStringList libraries = librariesOf(pid);
        EXPECT_EQ(libraries.filter(QStringLiteral("libQt5Core.")).size(), 1) << pid;
        EXPECT_EQ(guiLibraries(libraries), "") << pid;
    }
    // The same look finds them where they are.
    ASSERT_TRUE(app_test::waitFor([&] {
        return guiLibraries(librariesOf(box)).find("libQt5Widgets.") != std::string::npos;
    }));

    // The job waits for its box. Nobody can close a box on this display: a box process that ends
    // without the user closing the box has the job say it on the console instead, and go on.
    EXPECT_FALSE(app_test::processEnded(job));
    ::kill(static_cast<pid_t>(box), SIGTERM);
    EXPECT_TRUE(app_test::waitFor([&] { return app_test::processEnded(job); }));
    QByteArray console;
    EXPECT_TRUE(app_test::waitFor([&] {
        window.waitForReadyRead(50);
        console += window.readAllStandardError();
        return console.contains("信息: ");
    })) << console.constData();
}

TEST_F(WorkerProcess, ABoxGoesWithTheJobWhoseBoxItIs) {
    ::kill(static_cast<pid_t>(job), SIGKILL);
    EXPECT_TRUE(app_test::waitFor([&] { return app_test::processEnded(box); }))
        << "the box outlives its job";
}
