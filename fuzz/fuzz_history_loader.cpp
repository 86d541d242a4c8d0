// Any history.dat: the window loads what it can without crashing, and whatever it keeps is
// written back in a form that reads back as the same records.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/message_queue.h"
#include "store/history_file.h"
#include "ui/my_main_window.h"
#include "ui/window_resources.h"

namespace {

// Built once and shared by every input, so the order in the constructor matters: environment, then
// application, then current folder, then window.
struct Setup {
    Setup() {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        // Qt picks its platform plugin while QApplication is constructed, so this has to be set
        // before; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must outlive this constructor.
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        tomeloom::initUiResources();
        QDir::setCurrent(dir.path());
        QDir().mkdir(QStringLiteral("log"));
        const std::string base = "ipc://" + dir.path().toStdString();
        window = std::make_unique<tomeloom::MyMainWindow>(platform::MessageQueue(base + "/d"),
                                                          platform::MessageQueue(base + "/r"));
    }
    // Members are destroyed in reverse order: the window goes before the application, and the
    // folder is removed last.
    QTemporaryDir dir;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<tomeloom::MyMainWindow> window;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomeloom;
    static Setup setup;
    {
        // The inner block closes the file, flushing its bytes before they are read back.
        QFile file(QStringLiteral("history.dat"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    const HistoryRead read = readHistoryFile(QStringLiteral("history.dat"));
    if (read.error.isEmpty()) {
        const std::string text = historyText(read.records);
        // Only printable ASCII may be written: a raw line break (0x0a) or any byte of a UTF-8
        // Chinese character aborts.
        for (unsigned char c : text)
            if (c < 0x20 || c > 0x7e) std::abort();
        const auto back = JobMessage::parse(text, nullptr, false);
        if (back != read.records) std::abort();
    }
    // The window outlives each input, so the previous one's rows and records are dropped before
    // loading, even when the read above reported an error.
    setup.window->tableWidget->setRowCount(0);
    setup.window->novelDatas = JobMessage::object();
    setup.window->read_history();
    return 0;
}
