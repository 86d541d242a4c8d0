#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/message_box.h"

namespace platform {
namespace {

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// A box with no owner that does not block the rest of the application: the window stays usable
// while a worker thread waits for the user, as with the Windows box.
void runBox(const QString& text, const QString& caption, MessageBoxIcon icon) {
    QMessageBox box(
        icon == MessageBoxIcon::Warning ? QMessageBox::Warning : QMessageBox::Information, caption,
        text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

}  // namespace

void showNativeMessageBox(const std::string& text, const std::string& caption,
                          MessageBoxIcon icon) {
    const QString qtext = QString::fromStdString(text);
    const QString qcaption = QString::fromStdString(caption);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        if (QCoreApplication::instance() || !haveDisplay()) {
            // Nobody could see a box: say it on the console and go on as if it was closed.
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            return;
        }
        // A job process makes its Qt application only when it has something to show.
        static int argc = 1;
        static char name[] = "tomeloom";
        static char* argv[] = {name, nullptr};
        static std::unique_ptr<QApplication> jobApp;
        jobApp = std::make_unique<QApplication>(argc, argv);
        app = jobApp.get();
    }
    if (QThread::currentThread() == app->thread()) {
        runBox(qtext, qcaption, icon);
    } else {
        QMetaObject::invokeMethod(
            app, [&] { runBox(qtext, qcaption, icon); }, Qt::BlockingQueuedConnection);
    }
}

}  // namespace platform
