#include "common/download_pace.h"

#include <cmath>

namespace tomeloom {

DownloadPaceFigures DownloadPace::update(int done, int failed, int total, double seconds) {
    if (!started_) {
        // Chapters the store had already do not count towards the pace.
        started_ = true;
        firstEnded_ = done + failed;
        firstSeconds_ = seconds;
    }
    DownloadPaceFigures figures;
    const int fetched = done + failed - firstEnded_;
    const double spent = seconds - firstSeconds_;
    // A pace over less than a second says nothing: a few pages in a burst would read as
    // thousands a second.
    figures.pagesPerSecond = spent >= 1.0 ? fetched / spent : -1;
    const int left = total - done - failed;
    figures.secondsLeft = figures.pagesPerSecond > 0 ? left / figures.pagesPerSecond : -1;
    return figures;
}

QString durationText(double seconds) {
    if (seconds < 0 || !std::isfinite(seconds))
        return QStringLiteral("--");
    const long long whole = std::llround(seconds);
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace tomeloom
