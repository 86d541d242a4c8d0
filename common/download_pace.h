#pragma once
// How fast a running download goes and how long it has yet, from the counts its progress messages
// carry and when they came: the command line's progress line and the window's progress cell show
// the same figures.
#include <QString>

namespace tomeloom {

struct DownloadPaceFigures {
    double pagesPerSecond = -1;  // negative: not known yet
    double secondsLeft = -1;     // negative: not known yet
};

// Feed it every progress message of one download in turn.
class DownloadPace {
public:
    // `seconds`: when the message came, from any fixed start (the same for every call).
    DownloadPaceFigures update(int done, int failed, int total, double seconds);

private:
    bool started_ = false;
    int firstEnded_ = 0;
    double firstSeconds_ = 0;
};

// "0:41", "12:05", "1:02:03"; "--" for a time not known (negative).
QString durationText(double seconds);

}  // namespace tomeloom
