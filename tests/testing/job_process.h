#pragma once
// Starting a job process as the dispatcher does, for tests that run one job on its own: in
// `folder`, with no display (so a box goes to its output), its output and errors merged.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>

#include "backend/main_run.h"

namespace testing_support {

// The test's own environment without a display, as a script or a service starts the program:
// a box it shows goes to its output then, instead of waiting for a click.
inline QProcessEnvironment environmentWithoutDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(variable));
    return env;
}

// Starts `executable` as a job of the queues `backEnd` names, with `extraArguments` after the
// role's and `environment` ("NAME=value") added to the test's own.
inline bool startJobProcess(QProcess& job, const QString& executable, const QString& folder,
                            const tomeloom::MainRun& backEnd,
                            const QStringList& extraArguments = {},
                            const QStringList& environment = {}) {
    job.setWorkingDirectory(folder);
    QProcessEnvironment env = environmentWithoutDisplay();
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    job.setProcessEnvironment(env);
    job.setProcessChannelMode(QProcess::MergedChannels);
    // The test takes the job's result itself: the job is told where this process reads it,
    // which for a queue whose port is given at the bind (TCP) is known only once it is bound.
    const tomeloom::MainRun bound =
        tomeloom::MainRun::attach(backEnd.download_quequ, backEnd.result_quequ.bindReader());
    QStringList arguments;
    for (const std::string& argument : tomeloom::jobArguments(bound))
        arguments << QString::fromStdString(argument);
    job.start(executable, arguments + extraArguments);
    return job.waitForStarted();
}

}  // namespace testing_support
