#include "crawl_settings.h"

#include <algorithm>
#include <stdexcept>

#include "common/clock.h"
#include "common/working_files.h"
#include "novel_spider.h"

namespace tomeloom {

QString crawlBotName() {
    return QStringLiteral("tomeloomcrawl");
}

QString crawlUserAgent() {
    return QStringLiteral(
        "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/83.0.4103.61 Mobile Safari/537.36");
}

QString crawlLogPath(const QDateTime& when) {
    const QDate day = when.date();
    return QStringLiteral("log/crawl_%1_%2_%3.log").arg(day.year()).arg(day.month()).arg(day.day());
}

EngineSettings loadCrawlSettings() {
    prepareCrawlFolders();
    EngineSettings settings;
    settings.botName = crawlBotName();
    settings.defaultHeaders << qMakePair(QByteArrayLiteral("User-Agent"),
                                         crawlUserAgent().toUtf8());
    settings.logFile = crawlLogPath(currentDateTime());
    settings.logLevel = CrawlLogLevel::Info;
    return settings;
}

void applySitePace(EngineSettings& settings, const ChapterRule* rule) {
    if (!rule)
        return;
    if (rule->s_concurrency)
        settings.concurrentRequestsPerHost = std::max(1, *rule->s_concurrency);
    if (rule->s_delay_ms)
        settings.downloadDelay = std::chrono::milliseconds(std::max(0, *rule->s_delay_ms));
}

std::unique_ptr<Spider> createSpider(const QString& name, const QString& par,
                                     const ChapterRuleTable& rules) {
    if (name == NovelSpider::spiderName())
        return std::make_unique<NovelSpider>(par, rules);
    throw std::invalid_argument("Spider not found: " + name.toStdString());
}

}  // namespace tomeloom
