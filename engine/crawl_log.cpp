/*
 * Turns each message that passes the level check into one timestamped UTF-8 line and appends it to
 * the log, opening and closing the file anew for every write.
 */
#include "engine/crawl_log.h"

#include <QFile>

#include "common/clock.h"

namespace tomeloom {

CrawlLog::CrawlLog(QString path, QString botName, CrawlLogLevel level)
    : path_(std::move(path)), botName_(std::move(botName)), level_(level) {}

void CrawlLog::write(CrawlLogLevel level, const QString& message) const {
    // Checked first, so a message that is filtered out, or a log with an empty path, costs no
    // formatting and touches no file.
    if (!enabled(level))
        return;
    const QString line = timeText(currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(" [") + botName_ + QStringLiteral("] ") +
                         crawlLogLevelName(level) + QStringLiteral(": ") + message +
                         QStringLiteral("\r\n");
    // Unbuffered append: the whole line goes down in one write() on a file opened with O_APPEND.
    QFile file(path_);
    // A log that cannot be opened loses the line silently; the caller gets no sign of it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    file.write(line.toUtf8());
}

QString crawlLogLevelName(CrawlLogLevel level) {
    switch (level) {
        case CrawlLogLevel::Debug:
            return QStringLiteral("DEBUG");
        case CrawlLogLevel::Info:
            return QStringLiteral("INFO");
        case CrawlLogLevel::Warning:
            return QStringLiteral("WARNING");
        case CrawlLogLevel::Error:
            return QStringLiteral("ERROR");
    }
    // Reached only by a value outside the four levels; without a default case, compilers can warn
    // when a new level is not handled above.
    return QStringLiteral("INFO");
}

}  // namespace tomeloom
