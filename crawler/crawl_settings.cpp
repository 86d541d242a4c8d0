/*
 * Builds the engine settings a crawl starts with from the user's settings, and creates its spider
 * by name. loadCrawlSettings makes the folders, then fills in the proxy through engineProxy and
 * the pace through paceOfSettings and applyStartingPace. applySitePace overwrites the pace with
 * what a site's rule sets, so it has to run on settings that are already loaded.
 */
#include "crawler/crawl_settings.h"

#include <QDir>
#include <algorithm>
#include <stdexcept>

#include "common/clock.h"
#include "common/working_files.h"
#include "crawler/novel_file.h"
#include "crawler/novel_spider.h"
#include "platform/system_proxy.h"
#include "store/settings_in_force.h"

namespace tomeloom {

QString crawlBotName() {
    return QStringLiteral("tomeloomcrawl");
}

QString crawlUserAgent() {
    return QStringLiteral(
        "Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/83.0.4103.61 Mobile Safari/537.36");
}

// The path is relative to the working directory, and crawls started on the same day get the same
// file.
QString crawlLogPath(const QDateTime& when) {
    const QDate day = when.date();
    return QStringLiteral("log/crawl_%1_%2_%3.log").arg(day.year()).arg(day.month()).arg(day.day());
}

ProxyOption engineProxy(const ProxySettings& proxy, const QString& password) {
    ProxyOption option;
    switch (proxy.kind) {
        case ProxyKind::None:
            option.mode = ProxyOption::Mode::None;
            return option;
        case ProxyKind::System: {
            const platform::SystemProxy system = platform::systemProxy();
            // The option goes back as constructed, without the address or bypass list found here,
            // so ProxyOption's own default mode applies.
            if (system.fromEnvironment)
                return option;
            option.mode = system.url.empty() ? ProxyOption::Mode::None : ProxyOption::Mode::Fixed;
            option.url = QString::fromStdString(system.url);
            option.bypass = QString::fromStdString(system.bypass);
            return option;
        }
        case ProxyKind::Http:
        case ProxyKind::Socks5:
            break;
    }
    option.mode = ProxyOption::Mode::Fixed;
    // socks5h: the proxy resolves the sites' names, so this machine's resolver never learns them.
    const QString scheme =
        proxy.kind == ProxyKind::Http ? QStringLiteral("http") : QStringLiteral("socks5h");
    option.url = QStringLiteral("%1://%2:%3").arg(scheme, proxy.host).arg(proxy.port);
    option.user = proxy.user;
    // A password without a user name is not passed on.
    if (!proxy.user.isEmpty())
        option.password = password;
    return option;
}

// Zero and negative settings leave the field unset, which lets applyStartingPace keep the engine's
// default.
PaceChoice paceOfSettings(const UserSettings& settings) {
    PaceChoice choice;
    if (settings.paceConcurrency > 0)
        choice.concurrency = settings.paceConcurrency;
    if (settings.paceDelayMs > 0)
        choice.delayMs = settings.paceDelayMs;
    return choice;
}

void applyStartingPace(EngineSettings& settings, const PaceChoice& site, const PaceChoice& user) {
    // The first positive value wins: site 0 and user 4 give 4. Concurrency and delay are chosen
    // separately, so one may come from the site and the other from the user.
    const auto chosen = [](const std::optional<int>& first, const std::optional<int>& second) {
        if (first && *first > 0)
            return first;
        if (second && *second > 0)
            return second;
        return std::optional<int>();
    };
    if (const auto concurrency = chosen(site.concurrency, user.concurrency)) {
        settings.concurrentRequestsPerHost = *concurrency;
        // One host may have all the crawl's room, never more.
        settings.concurrentRequests = std::max(settings.concurrentRequests, *concurrency);
    }
    if (const auto delay = chosen(site.delayMs, user.delayMs))
        settings.downloadDelay = std::chrono::milliseconds(*delay);
}

EngineSettings loadCrawlSettings() {
    prepareCrawlFolders();
    const UserSettings user = settingsInForce();
    // A folder that cannot be made shows when the download tries the file (novelFileProblem).
    QDir().mkpath(booksFolderPath(user.booksFolder));
    EngineSettings settings;
    settings.botName = crawlBotName();
    settings.defaultHeaders << qMakePair(QByteArrayLiteral("User-Agent"),
                                         crawlUserAgent().toUtf8());
    settings.logFile = crawlLogPath(currentDateTime());
    settings.logLevel = CrawlLogLevel::Info;
    settings.proxy = engineProxy(user.proxy, proxyPassword());
    // No site is known at this point, so its choice is empty and the user's pace or the engine's
    // default stands until applySitePace is called.
    applyStartingPace(settings, PaceChoice{}, paceOfSettings(user));
    return settings;
}

void applySitePace(EngineSettings& settings, const ChapterRule* rule) {
    if (!rule)
        return;
    // Unlike in applyStartingPace, a value of 0 or less that the rule does set is not passed over
    // but clamped: a concurrency of 0 becomes 1.
    if (rule->s_concurrency)
        settings.concurrentRequestsPerHost = std::max(1, *rule->s_concurrency);
    // A set delay of 0 removes the gap the user chose, and a negative one counts as 0.
    if (rule->s_delay_ms)
        settings.downloadDelay = std::chrono::milliseconds(std::max(0, *rule->s_delay_ms));
}

std::unique_ptr<Spider> createSpider(const QString& name, const QString& par,
                                     const ChapterRuleTable& rules) {
    // The NovelSpider constructor throws std::invalid_argument as well, for a parameter without
    // two separate bars or a site key that has no rules, so the exception type alone does not tell
    // a caller that the name was unknown.
    if (name == NovelSpider::spiderName())
        return std::make_unique<NovelSpider>(par, rules);
    throw std::invalid_argument("Spider not found: " + name.toStdString());
}

}  // namespace tomeloom
