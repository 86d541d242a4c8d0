#pragma once
// The crawl's own log file. Every line is one append-mode write of its own, so the crawls of
// several processes on one day can share a file without tearing each other's lines.
// Its lines speak English, as a crawl framework's log does, for whoever debugs a site: the engine's
// and the spider's own sentences alike; the settings line alone lists `KEY=value`. What a user is
// told goes to the program's log (common/log.h), in Chinese.
#include <QString>

#include "engine/engine_settings.h"

namespace tomeloom {

// "DEBUG", "INFO", "WARNING" or "ERROR", as the log lines and the settings line name a level.
QString crawlLogLevelName(CrawlLogLevel level);

class CrawlLog {
public:
    CrawlLog(QString path, QString botName, CrawlLogLevel level);

    void write(CrawlLogLevel level, const QString& message) const;
    void info(const QString& message) const { write(CrawlLogLevel::Info, message); }
    void warning(const QString& message) const { write(CrawlLogLevel::Warning, message); }
    void error(const QString& message) const { write(CrawlLogLevel::Error, message); }
    bool enabled(CrawlLogLevel level) const {
        return !path_.isEmpty() && static_cast<int>(level) >= static_cast<int>(level_);
    }

private:
    QString path_;
    QString botName_;
    CrawlLogLevel level_;
};

}  // namespace tomeloom
