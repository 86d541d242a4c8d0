#pragma once
// The knobs of one crawl. The defaults are the engine's; the program changes none of them but the
// bot name, the default headers and the log, and tests shorten the time-out.
#include <QString>
#include <chrono>

#include "request.h"

namespace tomeloom {

enum class CrawlLogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

struct EngineSettings {
    QString botName = QStringLiteral("crawl");
    HeaderList defaultHeaders;
    // The crawl log; no log is written when empty. The engine never fetches robots.txt.
    QString logFile;
    CrawlLogLevel logLevel = CrawlLogLevel::Info;

    int concurrentRequests = 16;
    int concurrentRequestsPerHost = 8;
    std::chrono::milliseconds downloadTimeout{std::chrono::seconds(180)};
    int maxRedirects = 20;
    // Retries of a request that could not connect, broke off, timed out or got a passing
    // server-side status; see CrawlEngine.
    int retryTimes = 2;
    qint64 maxResponseSize = qint64(64) * 1024 * 1024;
    // Certificates to trust instead of the system's; empty: the system's.
    QString caCertificates;
    std::chrono::milliseconds statsInterval{std::chrono::seconds(60)};
};

}  // namespace tomeloom
