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
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    {
        std::lock_guard guard(clockLock());
        if (!clockOverride()) {
            // Local time is found from the zone's rules anew on every call (a look at
            // /etc/localtime each time); a download asks once per chapter, many times a second,
            // and a second's text does not change.
            static qint64 keptSecond = -1;
            static QString keptText;
            const qint64 second = QDateTime::currentSecsSinceEpoch();
            if (second != keptSecond) {
                keptText = timeText(QDateTime::fromSecsSinceEpoch(second), format);
                keptSecond = second;
            }
            return keptText;
        }
    }
    return timeText(currentDateTime(), format);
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
