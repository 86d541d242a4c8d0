#pragma once
// The pieces of a run of the whole program that every end-to-end driver shares: the fake sites as
// a process, the program under test with its window, the fixed places of its widgets, and the
// cells of its tables as the screen shows them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "catalogue/novel_source_data.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/table_on_screen.h"

namespace e2e {

inline QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

inline QStringList catalogueHosts() {
    QStringList hosts;
    auto add = [&](const QString& url) {
        const QString host = QUrl(url).host();
        if (!host.isEmpty() && !hosts.contains(host))
            hosts << host;
    };
    for (const auto& [key, rule] : tomeloom::novel_source()) {
        add(rule.re_url);
        add(rule.base_url);
    }
    for (const auto& [key, rule] : tomeloom::crawl_source())
        add(rule.s_base_url);
    return hosts;
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Offsets inside the window's client area, fixed by its layout at the size it opens with, at
// 100 % scale (Program scales the search row's by its factor).
// The search row's height; along it, the name box and "搜索" move with the site list's width, and
// are found on the screen (Program::nameInput, Program::searchButton).
constexpr int kSearchRowY = 124;
const QPoint kHomeTab(55, 36);
const QPoint kDownloadsTab(119, 36);
// Columns of the tables by their places on the screen, left to right (-1: the last). Their
// widths follow the fonts, so the cells are found on a screenshot (Program::cell).
constexpr int kHitButtonColumn = -1;       // "操作"
constexpr int kDownloadStatusColumn = 2;   // "状态", after "名称" and "网站"
constexpr int kDownloadSizeColumn = 6;     // "文件大小" (no tooltip shows there)
constexpr int kDownloadDeleteColumn = -1;  // "删除"

// The fake sites as their own process, serving the catalogue's hosts on ports 80 and 443.
class SiteProcess {
public:
    void start() { start(QStringList()); }
    // With more of the server's options, e.g. "--commands" for command().
    void start(const QStringList& moreArguments) {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(
            env("E2E_FAKESITE"),
            QStringList{QStringLiteral("--http-port"), QStringLiteral("80"),
                        QStringLiteral("--https-port"), QStringLiteral("443"),
                        QStringLiteral("--cert"), env("E2E_CERT"), QStringLiteral("--key"),
                        env("E2E_KEY"), QStringLiteral("--slow-book"), QStringLiteral("慢书"),
                        QStringLiteral("--slow-ms"), QStringLiteral("6000")} +
                moreArguments);
        ASSERT_TRUE(process_->waitForStarted()) << process_->errorString().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                process_->waitForReadyRead(100);
                ready_ += process_->readAllStandardOutput();
                const int at = ready_.indexOf("fakesite ready");
                return at >= 0 && ready_.indexOf('\n', at) >= 0;
            },
            10000))
            << "the fake sites did not come up";
        ready_.remove(0, ready_.indexOf('\n', ready_.indexOf("fakesite ready")) + 1);
    }
    // One command to a server started with "--commands"; its answer, or "" when none came.
    QString command(const QString& line) {
        process_->write(line.toUtf8() + '\n');
        process_->waitForBytesWritten(5000);
        waitUntil(
            [&] {
                process_->waitForReadyRead(100);
                ready_ += process_->readAllStandardOutput();
                return ready_.contains('\n');
            },
            10000);
        const int end = ready_.indexOf('\n');
        if (end < 0)
            return QString();
        const QString answer = QString::fromUtf8(ready_.left(end));
        ready_.remove(0, end + 1);
        return answer;
    }
    void stop() {
        if (!process_)
            return;
        process_->terminate();
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished();
        process_.reset();
        ready_.clear();
    }
    ~SiteProcess() { stop(); }

private:
    std::unique_ptr<QProcess> process_;
    QByteArray ready_;
};

// A size of the layout on a screen of that scale, as Qt makes it: every length rounded.
inline QSize scaled(QSize size, qreal scale) {
    return {qRound(size.width() * scale), qRound(size.height() * scale)};
}

class Program {
public:
    // `scale`: the screen's scale that the window draws at (1.5 at 150 %), by which the layout's
    // offsets given to at() are multiplied.
    Program(const QString& folder, const Desktop& desktop, qreal scale = 1)
        : folder_(folder), desktop_(desktop), scale_(scale) {}
    ~Program() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished();
        }
    }
    void start() { start(15000); }
    // A program that takes its time to show its window (one under Wine).
    void start(int windowTimeoutMs) {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), desktop_.display());
        process_->setProcessEnvironment(environment);
        process_->setWorkingDirectory(folder_);
        process_->setStandardOutputFile(folder_ + QStringLiteral("/../stdout.txt"),
                                        QIODevice::Append);
        process_->setStandardErrorFile(folder_ + QStringLiteral("/../stderr.txt"),
                                       QIODevice::Append);
        process_->start(env("E2E_TOMELOOM"), QStringList());
        ASSERT_TRUE(process_->waitForStarted());
        ASSERT_TRUE(
            waitUntil([&] { return !desktop_.windows(QStringLiteral("^Tomeloom$")).isEmpty(); },
                      windowTimeoutMs))
            << "the window did not show";
        window_ = desktop_.windows(QStringLiteral("^Tomeloom$")).last();
        desktop_.activate(window_);
        origin_ = desktop_.clientOrigin(window_);
    }
    qint64 pid() const { return process_->processId(); }
    QProcess& process() { return *process_; }
    const QString& window() const { return window_; }
    // A point of the client area on the screen; in screen pixels, as the points found on it are.
    QPoint at(QPoint offset) const { return origin_ + offset; }
    // A cell of the table on show, in the window's client area; null (and a failure) when the
    // screen shows no such cell.
    QRect cell(int row, int column) const {
        const QString shot = folder_ + QStringLiteral("/../table.png");
        desktop_.screenshot(shot);
        const QImage window = QImage(shot).copy(QRect(origin_, desktop_.clientSize(window_)));
        const std::optional<TableOnScreen> table = TableOnScreen::find(window);
        const QRect found = table ? table->cell(row, column) : QRect();
        EXPECT_FALSE(found.isNull()) << "no cell " << row << "," << column << " on the screen ("
                                     << (table ? table->rows() : -1) << " rows, "
                                     << (table ? table->columns() : -1) << " columns)";
        return found;
    }
    // "搜索": the first button of the search row, drawn in the buttons' slate; the name box
    // ends just left of it. In the window's client area.
    // Found once: the row keeps its place while the window keeps its size.
    QPoint searchButton() const {
        if (!searchButton_.isNull())
            return searchButton_;
        const int width = desktop_.clientSize(window_).width();
        int start = -1;
        int end = -1;
        // A window just shown may not have drawn itself yet.
        waitUntil(
            [&] {
                const QString shot = folder_ + QStringLiteral("/../row.png");
                desktop_.screenshot(shot);
                const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
                start = -1;
                for (int x = 0; x < width && !image.isNull(); ++x) {
                    // Its fill, the darker one under the mouse, or the darkest while pressed.
                    const QRgb fill = image.pixel(at({x, searchRowY()})) & 0xFFFFFF;
                    const bool slate = fill == 0x557072 || fill == 0x44595b || fill == 0x384a4b;
                    if (slate && start < 0)
                        start = x;
                    if (!slate && start >= 0 && x - start > 12) {
                        end = x;
                        return true;
                    }
                    if (!slate)
                        start = -1;
                }
                return false;
            },
            5000);
        EXPECT_GE(end, 0) << "no search button on the screen";
        if (end >= 0)
            searchButton_ = QPoint((start + end) / 2, searchRowY());
        return searchButton_;
    }
    QPoint nameInput() const { return searchButton() - QPoint(qRound(40 * scale_), 0); }
    // The search row's height in the window as it is drawn at the program's scale.
    int searchRowY() const { return qRound(kSearchRowY * scale_); }
    // The middle of such a cell on the screen.
    QPoint atCell(int row, int column) const { return at(cell(row, column).center()); }
    QString file(const QString& relative) const { return folder_ + QLatin1Char('/') + relative; }

    // The messages of the program's log, in order.
    QStringList logMessages() const {
        QStringList messages;
        // Every day's file, oldest first: a run across midnight writes two.
        QString text;
        const QDir logs(file(QStringLiteral("log")));
        for (const QString& name : logs.entryList({QStringLiteral("tomeloom_*.log")}, QDir::Files,
                                                  QDir::Time | QDir::Reversed))
            text += QString::fromUtf8(readAll(logs.filePath(name)));
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const int at = line.indexOf(QStringLiteral(")] - "));
            messages << (at < 0 ? line : line.mid(at + 5));
        }
        return messages;
    }
    // The search results logged so far (the hit lists, or "" for a failed search).
    QStringList searchResults() const {
        QStringList results;
        for (const QString& m : logMessages())
            if (m.isEmpty() || m.startsWith(QLatin1Char('[')))
                results << m;
        return results;
    }
    // Windows of the window process as big as the window: the window and, while a search runs,
    // the loading mask over it.
    int windowSizedWindows() const {
        int count = 0;
        const QSize size = desktop_.clientSize(window_);
        for (const QString& w : desktop_.windowsOf(pid()))
            if (desktop_.clientSize(w) == size)
                ++count;
        return count;
    }

private:
    QString folder_;
    const Desktop& desktop_;
    std::unique_ptr<QProcess> process_;
    qreal scale_;
    QString window_;
    QPoint origin_;
    mutable QPoint searchButton_;
};

}  // namespace e2e
