#include "platform/window_message_box.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <iostream>
#include <iterator>
#include <string>
#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "platform/message_box.h"

namespace platform {
namespace {

QMessageBox::Icon iconOf(MessageBoxIcon icon) {
    return icon == MessageBoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Information;
}

// A box with no owner that does not block the rest of the application: the window stays usable
// while a worker thread waits for the user, as with the Windows box.
void runBox(const QString& text, const QString& caption, MessageBoxIcon icon) {
    QMessageBox box(iconOf(icon), caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    // A job's word arrives while the user may be typing in the window: it waits to be read
    // rather than taking the keyboard.
    box.setAttribute(Qt::WA_ShowWithoutActivating);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

#ifndef _WIN32
bool showOnWindowLoop(const std::string& text, const std::string& caption, MessageBoxIcon icon) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    const QString qtext = QString::fromStdString(text);
    const QString qcaption = QString::fromStdString(caption);
    if (QThread::currentThread() == app->thread()) {
        runBox(qtext, qcaption, icon);
    } else {
        QMetaObject::invokeMethod(
            app, [&] { runBox(qtext, qcaption, icon); }, Qt::BlockingQueuedConnection);
    }
    return true;
}
#endif

}  // namespace

void showBoxesInThisProcess() {
    // Windows' own box needs no event loop of ours: every process shows it alike.
#ifndef _WIN32
    setInProcessMessageBox(&showOnWindowLoop);
#endif
}

bool isMessageBoxProcess(const std::vector<std::string>& arguments) {
    return arguments.size() == 4 && arguments[1] == kMessageBoxProcessArgument &&
           (arguments[2] == "warning" || arguments[2] == "information");
}

int runMessageBoxProcess(int argc, char** argv) {
#ifdef __linux__
    // The box belongs to the process that asked for it and goes with it, as a box of its own
    // would. That process waits for the box on the thread that started it, so the signal comes
    // only when the process has ended, or had ended already if it is no longer the parent.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (std::to_string(getppid()) != argv[3])
        return 0;
#endif
    const MessageBoxIcon icon = std::string_view(argv[2]) == "warning"
                                    ? MessageBoxIcon::Warning
                                    : MessageBoxIcon::Information;
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    const std::size_t end = input.find('\0');
    const std::string caption = input.substr(0, end);
    const std::string text = end == std::string::npos ? std::string() : input.substr(end + 1);
    QApplication app(argc, argv);
    runBox(QString::fromStdString(text), QString::fromStdString(caption), icon);
    return 0;
}

}  // namespace platform
