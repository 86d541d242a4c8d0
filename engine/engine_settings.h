#pragma once
// The knobs of one crawl. The defaults are the engine's; the program sets the bot name, the default
// headers, the log, the user's proxy and starting pace (or, for a site whose rules row asks for a
// pace of its own, that one), and tests shorten the time-out.
#include <QString>
#include <chrono>

#include "engine/request.h"

namespace tomeloom {

enum class CrawlLogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// Where every request goes first. `Environment` is libcurl's own behaviour (http_proxy,
// https_proxy, all_proxy, no_proxy); `None` ignores those variables and connects directly;
// `Fixed` sends everything through `url` ("http://host:port", or "socks5h://host:port" so that
// the proxy resolves the names), except the hosts in `bypass` (libcurl's no-proxy list). The
// login travels apart from the address and never reaches the crawl log.
struct ProxyOption {
    enum class Mode { Environment, None, Fixed };
    Mode mode = Mode::Environment;
    QString url;
    QString user;
    QString password;
    QString bypass;

    // "environment", "none" or the address alone, for the crawl log's settings line.
    QString logText() const;
};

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
    ProxyOption proxy;
    // Certificates to trust instead of the system's; empty: the system's.
    QString caCertificates;
    std::chrono::milliseconds statsInterval{std::chrono::seconds(60)};

    // The pace of each host (see HostPace): the least gap between two requests to one host; the
    // first wait after a refusal that named none (doubling with each refusal in a row); the
    // longest wait, whatever a Retry-After asks; how long a host that was slowed down must stay
    // quiet before it gets one more request at once.
    std::chrono::milliseconds downloadDelay{0};
    std::chrono::milliseconds firstRefusalHold{std::chrono::seconds(1)};
    std::chrono::milliseconds longestHold{std::chrono::minutes(10)};
    std::chrono::milliseconds quietStretch{std::chrono::seconds(5)};
    // A refused request tried again after a hold no longer than this keeps its ordinary retries;
    // past it, each such retry uses one.
    std::chrono::milliseconds freeHoldLimit{std::chrono::minutes(2)};
    // The crawl gives up what is left when no host has answered a request with a page for this
    // long; the requests still waiting fail with the reason.
    std::chrono::milliseconds giveUpWithoutAnswer{std::chrono::minutes(30)};
};

}  // namespace tomeloom
