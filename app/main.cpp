// The one executable of the program. Started by the user it is the window process; started by
// the program itself (internal role arguments) it is the dispatcher or a job.
#include <QApplication>
#include <exception>

#include "app/main_run.h"
#include "app/roles.h"
#include "common/log.h"
#include "common/working_files.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "ui/my_main_window.h"
#include "ui/window_resources.h"

namespace {

int runWindowProcess(int argc, char** argv) {
    using namespace tomeloom;
    // The queues' folder outlives every child: it goes when this function returns, after the
    // dispatcher (and so every job) has ended.
    platform::QueueFolder queueFolder;
    platform::MessageQueue download_quequ(queueFolder.endpoint("download_quequ"));
    platform::MessageQueue result_quequ(queueFolder.endpoint("result_quequ"));

    MainRun backEnd(download_quequ, result_quequ);
    backEnd.run();  // the dispatcher starts before the Qt application exists

    int status = 0;
    {
        QApplication app(argc, argv);
        initUiResources();
        MyMainWindow window(download_quequ, result_quequ);
        window.watchDispatcher({[&backEnd] { return platform::hasEnded(backEnd.p); },
                                [&backEnd](QString* error) {
                                    // Releases what is left of the dispatcher that ended.
                                    platform::waitForProcess(backEnd.p);
                                    backEnd.p = platform::ChildProcess();
                                    try {
                                        backEnd.run();
                                        return true;
                                    } catch (const std::exception& failure) {
                                        *error = QString::fromUtf8(failure.what());
                                        return false;
                                    }
                                }});
        window.show();
        status = app.exec();
        window.waitForListener();
    }
    if (backEnd.p.valid())
        platform::waitForProcess(backEnd.p);
    platform::shutdownQueues();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    tomeloom::prepareWorkingFiles();
    if (auto role = tomeloom::parseRole(argc, argv))
        return tomeloom::runRole(*role);
    try {
        return runWindowProcess(argc, argv);
    } catch (const std::exception& error) {
        tomeloom::echo(QString::fromUtf8(error.what()));
        tomeloom::log(error);
        return 1;
    }
}
