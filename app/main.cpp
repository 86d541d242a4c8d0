// The program's executable. Started by the user it is the window process, or with a sub-command
// the command line. The window starts its dispatcher, and the dispatcher its jobs, from the worker
// beside it (worker_main.cpp), which has no GUI libraries; given their internal role arguments this
// executable is still the dispatcher or a job, and with the box argument it shows one box for a
// process of the worker.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "backend/main_run.h"
#include "backend/roles.h"
#include "catalogue/novel_source_data.h"
#include "cli/cli.h"
#include "cli/sources_command.h"
#include "common/log.h"
#include "common/working_files.h"
#include "platform/display.h"
#include "platform/message_box.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/program_arguments.h"
#include "platform/queue_transport.h"
#include "platform/window_message_box.h"
#include "ui/my_main_window.h"
#include "ui/qt_translation.h"
#include "ui/sources_notice.h"
#include "ui/window_resources.h"
#include "ui/window_start.h"

namespace {

// The exit status of a window process that could not make its queues.
constexpr int kQueueFailureStatus = 2;
// The exit status of a window asked for where no window can be shown.
constexpr int kNoDisplayStatus = 1;

int refuseWithoutDisplay() {
    const QByteArray text =
        QStringLiteral(
            "无法打开窗口：没有可用的显示器（DISPLAY 和 WAYLAND_DISPLAY 都未设置）。\n"
            "在终端里可以使用命令行，见 tomeloom --help。\n")
            .toUtf8();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    return kNoDisplayStatus;
}

int runWindowProcess(int argc, char** argv) {
    using namespace tomeloom;
    // Folders of earlier runs whose processes were all killed are not needed by anyone.
    platform::removeStaleQueueFolders(platform::QueueFolder::defaultRoots());
    // The queues' folder outlives every child: it goes when this function returns, after the
    // dispatcher (and so every job) has ended.
    std::optional<platform::QueueFolder> queueFolder;
    platform::MessageQueue download_quequ;
    platform::MessageQueue result_quequ;
    try {
        queueFolder.emplace();
        download_quequ = platform::MessageQueue(queueFolder->endpoint("download_quequ"));
        result_quequ = platform::MessageQueue(queueFolder->endpoint("result_quequ"));
    } catch (const std::exception& error) {
        // Without its queues the program can do nothing; nothing has been started yet.
        const QString text =
            QStringLiteral("无法创建任务队列，程序无法运行：") + QString::fromUtf8(error.what());
        echo(text);
        log(text);
        platform::showMessageBox(toUtf8(text), toUtf8(QStringLiteral("错误")),
                                 platform::MessageBoxIcon::Warning);
        return kQueueFailureStatus;
    }

    MainRun backEnd(download_quequ, result_quequ);

    int status = 0;
    // Why the dispatcher could not be started; the process then ends with it, as it would have
    // without its window.
    std::exception_ptr startFailure;
    {
        enableHighDpiScaling();
        QApplication app(argc, argv);
        const QtChineseTranslation qtTexts;
        initUiResources();
        std::optional<WindowsWithoutOpenGl> withoutOpenGl(std::in_place);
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
        withoutOpenGl.reset();
        // The dispatcher and its spare job load the program on the other cores while the window
        // paints for the first time, instead of before it: started at the first turn of the event
        // loop, long before the watch's first look. Whatever the window puts before the
        // dispatcher takes from the queue waits there.
        QTimer::singleShot(0, &window, [&] {
            try {
                backEnd.run();
            } catch (...) {
                startFailure = std::current_exception();
                app.exit(1);
            }
        });
        showSourcesProblems(&window, sourcesProblems());
        status = app.exec();
        window.waitForListener();
    }
    if (startFailure)
        std::rethrow_exception(startFailure);
    if (backEnd.p.valid())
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
    if (platform::isMessageBoxProcess(arguments))
        return platform::runMessageBoxProcess(argc, argv);
    // Prints and ends before the working files, so that it leaves nothing behind in the folder.
    if (tomeloom::wantsSourcesExport(arguments))
        return tomeloom::exportSourcesCommand();
    if (tomeloom::isCommandLine(static_cast<int>(arguments.size()), utf8Argv.data()))
        return tomeloom::runCommandLine(static_cast<int>(arguments.size()), utf8Argv.data());
    if (auto role = tomeloom::parseRole(static_cast<int>(arguments.size()), utf8Argv.data())) {
        tomeloom::prepareProgramProcess();
        return tomeloom::runRole(*role);
    }
    // Before the working files: a window that cannot open leaves the folder as it was.
    if (!platform::hasDisplay(arguments))
        return refuseWithoutDisplay();
    tomeloom::prepareProgramProcess();
    platform::showBoxesInThisProcess();
    try {
        return runWindowProcess(argc, argv);
    } catch (const std::exception& error) {
        tomeloom::echo(QString::fromUtf8(error.what()));
        tomeloom::log(error);
        return 1;
    }
}
