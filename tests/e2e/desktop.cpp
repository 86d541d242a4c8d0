/*
 * Runs a private X display and acts on it by starting a command-line tool for each action. The
 * constructor brings up the server, waits for its socket and then starts the window manager; later
 * calls go through runTool, which blocks until the tool ends and returns what it printed. Queries
 * parse that text, while input calls ignore it and sleep so that the program under test can react.
 */
#include "tests/e2e/desktop.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <stdexcept>

namespace e2e {
namespace {

// Exit code and error output are dropped: a tool that cannot start, or is killed after 15 seconds,
// yields just what it printed so far, perhaps nothing.
QString runTool(const QString& program, const QStringList& args, const QString& display) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// If this throws, ~Desktop does not run; the QProcess members' own destructors then kill whatever
// was started.
Desktop::Desktop(QSize screen, int dpi) {
    // A display number nobody holds (the lock files are shared with the host's namespace).
    int number = 91;
    // With locks for 91 and 92 present, the display becomes ":93".
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
        ++number;
    display_ = QStringLiteral(":%1").arg(number);
    xvfb_ = std::make_unique<QProcess>();
    xvfb_->start(QStringLiteral("Xvfb"), {display_, QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("%1x%2x24")
                                              .arg(screen.width())
                                              .arg(screen.height()),
                                          QStringLiteral("-dpi"), QString::number(dpi),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb_->waitForStarted())
        throw std::runtime_error("cannot start Xvfb");
    // A started process is not yet a listening server; openbox needs the socket to connect.
    if (!waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); },
                   10000))
        throw std::runtime_error("Xvfb did not come up");
    windowManager_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    windowManager_->setProcessEnvironment(env);
    windowManager_->start(QStringLiteral("openbox"), QStringList());
    if (!windowManager_->waitForStarted())
        throw std::runtime_error("cannot start openbox");
    QThread::msleep(500);
}

Desktop::~Desktop() {
    // The window manager goes first, while its display still exists.
    for (auto* process : {windowManager_.get(), xvfb_.get()}) {
        if (!process)
            continue;
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished();
    }
}

QString Desktop::xdotool(const QStringList& args) const {
    return runTool(QStringLiteral("xdotool"), args, display_);
}

QStringList Desktop::windows(const QString& titlePattern) const {
    // Output "123\n456\n" gives two ids; without SkipEmptyParts the final newline would add an
    // empty third, and no match would not give an empty list.
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), titlePattern})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList Desktop::windowsOf(qint64 pid) const {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(pid)})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QPoint Desktop::clientOrigin(const QString& window) const {
    const QString info =
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, display_);
    // The sign matters for a window partly off the screen. Without a match the capture is empty
    // and toInt gives 0.
    const auto x =
        QRegularExpression(QStringLiteral(R"(Absolute upper-left X:\s+(-?\d+))")).match(info);
    const auto y =
        QRegularExpression(QStringLiteral(R"(Absolute upper-left Y:\s+(-?\d+))")).match(info);
    return {x.captured(1).toInt(), y.captured(1).toInt()};
}

QSize Desktop::clientSize(const QString& window) const {
    const QString info =
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, display_);
    const auto w = QRegularExpression(QStringLiteral(R"(Width:\s+(\d+))")).match(info);
    const auto h = QRegularExpression(QStringLiteral(R"(Height:\s+(\d+))")).match(info);
    return {w.captured(1).toInt(), h.captured(1).toInt()};
}

void Desktop::activate(const QString& window) const {
    // With --sync xdotool returns once the window is active; runTool's limit ends a wait that
    // never succeeds.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    QThread::msleep(150);
}

void Desktop::click(QPoint at) const {
    // One call moves and then clicks, in screen coordinates, so callers add the window's origin
    // first.
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(250);
}

void Desktop::rightClick(QPoint at) const {
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("click"), QStringLiteral("3")});
    QThread::msleep(250);
}

void Desktop::type(const QString& text) const {
    // One character a call: xdotool lends a spare key code to each character outside the keyboard
    // map, and in one fast run a character can lose its code to the next before it is read.
    const QVector<uint> characters = text.toUcs4();
    // UCS-4 keeps a character made of two QChars whole. Ten characters sleep 10 × 50 + 200 = 700
    // ms, besides xdotool's own time.
    for (const uint c : characters) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("100"),
                 QString::fromUcs4(&c, 1)});
        QThread::msleep(50);
    }
    QThread::msleep(200);
}

void Desktop::key(const QString& keys) const {
    xdotool({QStringLiteral("key"), keys});
    QThread::msleep(200);
}

void Desktop::screenshot(const QString& path) const {
    runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path},
            display_);
}

// Only the sleeps count towards the timeout, so a slow `done` lengthens the wait. For 250 it is
// asked at 0, 100, 200 and finally 300 ms of sleep; for 0, once.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const int step = 100;
    for (int waited = 0; waited < timeoutMs; waited += step) {
        if (done())
            return true;
        QThread::msleep(step);
    }
    return done();
}

}  // namespace e2e
