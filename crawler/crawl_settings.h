#pragma once
// The crawl project of the download job: its fixed settings and its one spider. The crawl
// presents itself as a mobile browser.
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "catalogue/novel_source_data.h"
#include "store/user_settings.h"
#include "engine/engine_settings.h"
#include "engine/spider.h"

namespace tomeloom {

QString crawlBotName();
QString crawlUserAgent();
// "log/crawl_{Y}_{M}_{D}.log" for that local date, no leading zeros.
QString crawlLogPath(const QDateTime& when);

// The settings the engine runs with; the log is dated now. Makes the folders "novels" and "log"
// where they are missing, then the books folder. The proxy and the starting pace are the
// user's settings in force (settingsInForce(), proxyPassword()).
EngineSettings loadCrawlSettings();

// Each host of a crawl of the site of `rule` goes at the site's own pace where its row sets one
// (its most requests at once and its least gap between two); the rest stays as it is. No rule:
// nothing changes.
void applySitePace(EngineSettings& settings, const ChapterRule* rule);

// What the engine is to do with the user's proxy setting and the password given for it.
ProxyOption engineProxy(const ProxySettings& proxy, const QString& password);

// The pace each host of a crawl starts at: a site's own rule when it sets one, else the user's
// setting, else the engine's default; a setting of 0 (a rule that says nothing) leaves the choice
// to the next one. `concurrency` is requests at once to one host, `delayMs` the least gap
// between two of them.
struct PaceChoice {
    std::optional<int> concurrency;
    std::optional<int> delayMs;
};
void applyStartingPace(EngineSettings& settings, const PaceChoice& site, const PaceChoice& user);
// The user's setting as a choice: 0 is "not set".
PaceChoice paceOfSettings(const UserSettings& settings);

// The project's spider of that name started with its crawl parameter; throws
// std::invalid_argument for a name the project has no spider for.
std::unique_ptr<Spider> createSpider(const QString& name, const QString& par,
                                     const ChapterRuleTable& rules);

}  // namespace tomeloom
