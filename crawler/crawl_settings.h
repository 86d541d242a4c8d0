#pragma once
// The crawl project of the download job: its fixed settings and its one spider. The crawl
// presents itself as a mobile browser.
#include <QDateTime>
#include <QString>
#include <memory>

#include "common/novel_source_data.h"
#include "engine/engine_settings.h"
#include "engine/spider.h"

namespace tomeloom {

QString crawlBotName();
QString crawlUserAgent();
// "log/crawl_{Y}_{M}_{D}.log" for that local date, no leading zeros.
QString crawlLogPath(const QDateTime& when);

// The settings the engine runs with; the log is dated now. Makes the folders "novels" and "log"
// where they are missing.
EngineSettings loadCrawlSettings();

// Each host of a crawl of the site of `rule` goes at the site's own pace where its row sets one
// (its most requests at once and its least gap between two); the rest stays as it is. No rule:
// nothing changes.
void applySitePace(EngineSettings& settings, const ChapterRule* rule);

// The project's spider of that name started with its crawl parameter; throws
// std::invalid_argument for a name the project has no spider for.
std::unique_ptr<Spider> createSpider(const QString& name, const QString& par,
                                     const ChapterRuleTable& rules);

}  // namespace tomeloom
