// The one executable of the program. Started by the user it is the window process; started by
// the program itself (internal role arguments) it is the dispatcher or a job.
#include <QApplication>
#include <exception>
#include <string>
#include <vector>

#include "app/main_run.h"
#include "app/roles.h"
#include "common/log.h"
#include "common/working_files.h"
#include "platform/command_line.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/queue_transport.h"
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
        window.show();
        status = app.exec();
        window.waitForListener();
    }
    platform::waitForProcess(backEnd.p);
    platform::shutdownQueues();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The role arguments name queues, whose endpoints may hold any character of a folder name:
    // they are read as UTF-8 whatever the system's ANSI code page.
    std::vector<std::string> arguments = platform::utf8Arguments(argc, argv);
    std::vector<char*> utf8Argv;
    for (auto& argument : arguments)
        utf8Argv.push_back(argument.data());
    utf8Argv.push_back(nullptr);
    tomeloom::prepareWorkingFiles();
    platform::setDroppedMessageHandler(
        [](const std::string& reason) { tomeloom::log(QString::fromStdString(reason)); });
    if (auto role = tomeloom::parseRole(static_cast<int>(arguments.size()), utf8Argv.data()))
        return tomeloom::runRole(*role);
    try {
        return runWindowProcess(argc, argv);
    } catch (const std::exception& error) {
        tomeloom::echo(QString::fromUtf8(error.what()));
        tomeloom::log(error);
        return 1;
    }
}
