/*
 * Draws the progress of a running download, in place on a terminal and as separate lines
 * elsewhere. show() takes over the counts, updates the pace, drops a drawing that comes too soon
 * and writes the line. On a terminal an echo handler wipes that line, prints a job's console text
 * and draws the line again. show(), end() and the handler share the last line and its width, which
 * drawing_ guards.
 */
#include "cli/download_progress.h"

#include <algorithm>
#include <chrono>

#include "cli/command_support.h"
#include "common/log.h"
#include "protocol/download_control.h"

namespace tomeloom::cli {
namespace {

// How often the line is redrawn on a terminal, and written again when the output is a file or a
// pipe (where every line stays).
constexpr std::chrono::milliseconds kTerminalRedraw{250};
constexpr std::chrono::milliseconds kPlainLineEvery{2000};

}  // namespace

QString progressLine(const ProgressFigures& figures, int barWidth) {
    const int ended = figures.done + figures.failed;
    // `barWidth` must not be negative, since std::clamp needs a lower bound that is not above the
    // upper one.
    const int filled =
        figures.total > 0 ? std::clamp(ended * barWidth / figures.total, 0, barWidth) : 0;
    QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                   QString(barWidth - filled, QLatin1Char('-')) + QStringLiteral("] ") +
                   QStringLiteral("%1/%2").arg(figures.done).arg(figures.total);
    if (figures.failed > 0)
        line += QStringLiteral("（失败 %1）").arg(figures.failed);
    const QString pace = figures.pagesPerSecond < 0
                             ? QStringLiteral("--")
                             : QString::number(figures.pagesPerSecond, 'f', 1);
    // While the site holds the download back, the waiting text takes the place of both the pace
    // and the time left.
    if (figures.throttledSeconds > 0)
        return line + QStringLiteral("  ") + throttledText(figures.throttledSeconds);
    line += QStringLiteral("  %1 页/秒  剩余 %2").arg(pace, durationText(figures.secondsLeft));
    return line;
}

ProgressView::ProgressView(bool terminal) : terminal_(terminal) {
    clock_.start();
    if (!terminal_)
        return;
    // A job's console line goes above the progress line, which is drawn again below it.
    setEchoHandler([this](const QString& text) {
        std::lock_guard guard(drawing_);
        // The carriage return and the spaces blank as many columns as the last line took; without
        // them the end of a longer progress line would remain behind a short text.
        err(QLatin1Char('\r') + QString(lastWidth_, QLatin1Char(' ')) + QLatin1Char('\r') + text +
            QLatin1Char('\n'));
        if (!lastLine_.isEmpty())
            out(QLatin1Char('\r') + lastLine_);
    });
}

ProgressView::~ProgressView() {
    // The handler captures `this`, so it must be gone before the members it uses are.
    if (terminal_)
        setEchoHandler({});
}

// The figures, the pace and the time of the last drawing are changed outside drawing_, so calls
// must not overlap; runDownload() makes them under its own lock.
void ProgressView::show(const jobs::DownloadProgress& progress) {
    figures_.done = progress.done;
    figures_.total = progress.total;
    figures_.failed = progress.failed;
    figures_.throttledSeconds = progress.throttledSeconds;
    // Fed on each call, before the early return below, so the pace also counts updates that are
    // not drawn. The clock gives milliseconds, the pace takes seconds.
    const DownloadPaceFigures pace =
        pace_.update(figures_.done, figures_.failed, figures_.total, clock_.elapsed() / 1000.0);
    figures_.pagesPerSecond = pace.pagesPerSecond;
    figures_.secondsLeft = pace.secondsLeft;
    const int left = figures_.total - figures_.done - figures_.failed;
    const auto every = terminal_ ? kTerminalRedraw : kPlainLineEvery;
    // The first call and the one that leaves nothing to do are drawn at any time: 1990 done and 10
    // failed of 2000 leave 0, so the final state is not dropped.
    if (shown_ && clock_.elapsed() - lastShown_ < every.count() && left > 0)
        return;
    shown_ = true;
    lastShown_ = clock_.elapsed();
    const QString line = progressLine(figures_);
    if (terminal_) {
        std::lock_guard guard(drawing_);
        // The line is drawn over the last one; spaces wipe what a longer line left.
        const int width = displayWidth(line);
        // If the last line was 50 columns wide and this one is 47, 3 spaces follow it.
        out(QLatin1Char('\r') + line + QString(std::max(0, lastWidth_ - width), QLatin1Char(' ')));
        lastWidth_ = width;
        lastLine_ = line;
    } else {
        out(line + QLatin1Char('\n'));
    }
}

void ProgressView::end() {
    std::lock_guard guard(drawing_);
    if (terminal_ && !lastLine_.isEmpty())
        out(QStringLiteral("\n"));
    // With the line forgotten, a later console text is not followed by an old progress line, and
    // another end() adds no line break.
    lastLine_.clear();
    lastWidth_ = 0;
}

}  // namespace tomeloom::cli
