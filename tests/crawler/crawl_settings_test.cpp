// What the crawl makes of the user's proxy and pace settings.
#include "crawler/crawl_settings.h"

#include <gtest/gtest.h>

namespace tomeloom {
namespace {

// The password is passed beside the setting, which holds only the user name. Each case gets the
// same one, so the cases also show when it must be left out.
TEST(EngineProxy, EachKindOfSettingAndItsLogin) {
    struct Case {
        ProxySettings setting;
        ProxyOption::Mode mode;
        const char* url;
        const char* user;
        const char* password;
    };
    // The first case has host, port and user filled in although the kind is None, and none of them
    // may reach the option. The second has no user, so the password it is given must be dropped.
    const Case cases[] = {
        {{ProxyKind::None, QStringLiteral("h"), 1, QStringLiteral("u")},
         ProxyOption::Mode::None,
         "",
         "",
         ""},
        {{ProxyKind::Http, QStringLiteral("10.0.0.1"), 3128, QString()},
         ProxyOption::Mode::Fixed,
         "http://10.0.0.1:3128",
         "",
         ""},
        {{ProxyKind::Http, QStringLiteral("10.0.0.1"), 3128, QStringLiteral("读者")},
         ProxyOption::Mode::Fixed,
         "http://10.0.0.1:3128",
         "读者",
         "口令"},
        // The proxy resolves the names.
        {{ProxyKind::Socks5, QStringLiteral("10.0.0.1"), 1080, QStringLiteral("读者")},
         ProxyOption::Mode::Fixed,
         "socks5h://10.0.0.1:1080",
         "读者",
         "口令"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const ProxyOption option = engineProxy(c.setting, QStringLiteral("口令"));
        EXPECT_EQ(option.mode, c.mode);
        EXPECT_EQ(option.url, QString::fromUtf8(c.url));
        EXPECT_EQ(option.user, QString::fromUtf8(c.user));
        EXPECT_EQ(option.password, QString::fromUtf8(c.password));
        // The log shows where, never who.
        EXPECT_FALSE(option.logText().contains(QStringLiteral("口令")));
        EXPECT_FALSE(option.logText().contains(QStringLiteral("读者")));
    }
}

#ifndef _WIN32
TEST(EngineProxy, TheSystemsProxyIsTheEnvironmentsOnPosix) {
    // Host, port and user stay empty: the option carries only the mode, and the log text is that
    // one word instead of an address.
    const ProxyOption option = engineProxy({ProxyKind::System, {}, 0, {}}, QString());
    EXPECT_EQ(option.mode, ProxyOption::Mode::Environment);
    EXPECT_EQ(option.logText(), QStringLiteral("environment"));
}
#endif

// The site's own rule, else the user's setting, else the engine's default; 0 or nothing passes
// the choice on.
TEST(StartingPace, TheSitesRuleThenTheSettingThenTheEngines) {
    struct Case {
        const char* name;
        PaceChoice site;
        PaceChoice user;
        int perHost;
        int delayMs;
    };
    const EngineSettings engine;
    // Taken from a default EngineSettings, so the first case still holds when the engine's default
    // changes.
    const int kPerHost = engine.concurrentRequestsPerHost;
    const Case cases[] = {
        {"nothing set", {}, {}, kPerHost, 0},
        {"the setting", {}, {3, 250}, 3, 250},
        {"the site over the setting", {2, 1000}, {3, 250}, 2, 1000},
        {"the site's concurrency, the setting's gap", {2, std::nullopt}, {3, 250}, 2, 250},
        {"a site's 0 says nothing", {0, 0}, {3, 250}, 3, 250},
        {"more at once than the crawl's whole room", {}, {40, 0}, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, because applyStartingPace writes into it and values from the case
        // before would show through.
        EngineSettings settings;
        // Concurrency and gap are chosen separately. A site with {2, nothing} over a user with {3,
        // 250} gives 2 at once with a gap of 250 ms.
        applyStartingPace(settings, c.site, c.user);
        EXPECT_EQ(settings.concurrentRequestsPerHost, c.perHost);
        // The limit for the whole crawl must leave room for the limit per host. With 40 per host
        // it has to be at least 40, or the user's choice could not be reached.
        EXPECT_GE(settings.concurrentRequests, c.perHost);
        EXPECT_EQ(settings.downloadDelay.count(), c.delayMs);
    }
}

}  // namespace
}  // namespace tomeloom
