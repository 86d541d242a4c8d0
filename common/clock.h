#pragma once
// The one source of "now" for log file names, log lines and record times, so that tests can set
// the date (a log file is named after the day of the call).
#include <QDateTime>
#include <QString>
#include <functional>

namespace tomeloom {

QDateTime currentDateTime();

// Local time now as "%Y-%m-%d %H:%M:%S", the form of every time in a download record.
QString currentTimeText();

// A time in a Qt date format, always with ASCII digits: these texts are file formats that other
// programs (and other runs under another locale) read back, so the user's locale has no say.
QString timeText(const QDateTime& when, const QString& format);

// Tests only: replaces the clock; an empty function restores the system clock.
void setClockForTests(std::function<QDateTime()> clock);

}  // namespace tomeloom
