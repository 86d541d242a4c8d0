#pragma once
// How the command line lays out its text for a terminal: columns that line up however many
// Chinese characters (two columns each) a cell holds, and the one-line progress of a download.
#include <QList>
#include <QString>
#include <QStringList>

#include "common/display_width.h"
#include "common/download_pace.h"

namespace tomeloom::cli {

// The one measure of every terminal table (see common/display_width.h).
using tomeloom::displayWidth;

// The rows under their header, each column as wide as its widest cell plus two spaces; the last
// column is not padded. One line per row, each ending in "\n".
QString alignedTable(const QStringList& header, const QList<QStringList>& rows);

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

}  // namespace tomeloom::cli
