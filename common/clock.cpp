/*
 * Supplies the current time from the system or a replaceable clock, and formats it independently
 * of the locale; one mutex guards the replacement.
 */
#include "common/clock.h"

#include <QLocale>
#include <mutex>

namespace tomeloom {
namespace {

std::mutex& clockLock() {
    static std::mutex lock;
    return lock;
}

std::function<QDateTime()>& clockOverride() {
    static std::function<QDateTime()> clock;
    return clock;
}

}  // namespace

QDateTime currentDateTime() {
    std::lock_guard guard(clockLock());
    // The replacement runs with the lock held and the mutex is not recursive, so it must not call
    // back into this function.
    if (clockOverride())
        return clockOverride()();
    return QDateTime::currentDateTime();
}

QString currentTimeText() {
    return timeText(currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString timeText(const QDateTime& when, const QString& format) {
    // QDateTime::toString follows the system locale here, whose digits need not be ASCII.
    return QLocale::c().toString(when, format);
}

void setClockForTests(std::function<QDateTime()> clock) {
    std::lock_guard guard(clockLock());
    clockOverride() = std::move(clock);
}

}  // namespace tomeloom
