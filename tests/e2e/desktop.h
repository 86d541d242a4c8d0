#pragma once
// The desktop the end-to-end run acts on: an Xvfb display with a window manager, and xdotool for
// the user's mouse and keyboard. Windows are found by title; the positions of widgets are fixed
// by the program's layout, relative to its window's client area.
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

namespace e2e {

class Desktop {
public:
    // Starts Xvfb, with a screen of that size and DPI, and openbox; throws when it cannot. Qt
    // scales its windows by the screen's DPI over 96 (Xvfb's own is 100): 96 is a screen at 100 %.
    explicit Desktop(QSize screen = QSize(1400, 1000), int dpi = 96);
    ~Desktop();

    QString display() const { return display_; }

    // Visible windows whose title matches the regular expression, newest last.
    QStringList windows(const QString& titlePattern) const;
    // Visible windows of a process.
    QStringList windowsOf(qint64 pid) const;
    QPoint clientOrigin(const QString& window) const;
    QSize clientSize(const QString& window) const;

    void activate(const QString& window) const;
    void click(QPoint at) const;
    void rightClick(QPoint at) const;
    void type(const QString& text) const;
    void key(const QString& keys) const;
    void screenshot(const QString& path) const;

private:
    QString xdotool(const QStringList& args) const;
    QString display_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> windowManager_;
};

// Polls `done` until it holds or `timeoutMs` has passed; returns its last answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace e2e
