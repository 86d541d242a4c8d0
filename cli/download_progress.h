#pragma once
// The progress of a download on the command line: one line, redrawn in place on a terminal and
// written again every few seconds when the output is a file or a pipe.
#include <QElapsedTimer>
#include <QString>
#include <mutex>

#include "common/display_width.h"
#include "common/download_pace.h"
#include "jobs/download.h"

namespace tomeloom::cli {

using tomeloom::durationText;

struct ProgressFigures {
    int done = 0;
    int total = 0;
    int failed = 0;
    double pagesPerSecond = -1;  // negative: not known yet
    double secondsLeft = -1;     // negative: not known yet
    int throttledSeconds = 0;    // the site holds the download back this long yet
};

// "[#######-------------] 120/2000  45.2 页/秒  剩余 0:41", with a bar of `barWidth` cells.
QString progressLine(const ProgressFigures& figures, int barWidth = 24);

// Draws the progress of a running download on standard output; a job's console lines go to
// standard error above it meanwhile. show() may be called from the crawl's thread.
class ProgressView {
public:
    explicit ProgressView(bool terminal);
    ~ProgressView();
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    void show(const jobs::DownloadProgress& progress);
    // Ends the line a terminal was redrawing, so that what comes next starts on a line of its own.
    void end();

private:
    bool terminal_;
    QElapsedTimer clock_;
    ProgressFigures figures_;
    DownloadPace pace_;
    bool shown_ = false;
    qint64 lastShown_ = 0;
    std::mutex drawing_;  // the progress line and the jobs' echo lines share the terminal
    int lastWidth_ = 0;
    QString lastLine_;
};

}  // namespace tomeloom::cli
