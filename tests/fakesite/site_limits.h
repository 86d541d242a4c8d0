#pragma once
// How a fake site guards itself against a client that asks too much, as real novel sites do: a
// token bucket for each client of each site host (the client's address and the Host header it
// names), 503 for stretches while the site is "down", and now and then a 200 whose page says
// "访问太频繁，请稍后再试" instead of the chapter. Everything random comes from the knobs' seed:
// which pages are throttle pages depends only on the seed, the page and how often it was asked,
// so a run can be repeated whatever the order of concurrent requests.
//
// It also keeps the score that matters: every Retry-After it gives is remembered for its client
// until it ends, and each request of that client arriving before then is counted early. A
// request arriving within kInFlightGrace of the first refusal of a wait was already on its way
// when the client could have read it, and is not counted. The grace is a round trip on loopback
// under load: under Wine a request of a burst sent before the refusal went out reached the
// handler 11 to 18 ms after it had been sent, which a grace of 10 ms took for early.
//
// Not thread-safe: the fake site calls it under its own lock.
#include <QByteArray>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fakesite {

struct Knobs;

// What the site's limits did since its counters were last reset.
struct LimitCounts {
    int early = 0;          // requests that came before a Retry-After they were given had ended
    int tooMany = 0;        // 429s of the token bucket
    int unavailable = 0;    // 503s of the outages
    int throttlePages = 0;  // 200s with a throttle page
};

class SiteLimits {
public:
    using Clock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;
    static constexpr std::chrono::milliseconds kInFlightGrace{50};

    struct Answer {
        int status = 0;               // 429 or 503; 0: the page (or a throttle page)
        QByteArray retryAfter{};      // the Retry-After header's value with that status ...
        std::chrono::seconds wait{};  // ... as a wait ...
        qint64 untilWallMs = 0;       // ... or, in the date form, the moment it names
        bool throttlePage = false;
    };

    // Every request arriving, with the knobs it matched (none: only counted). `client` tells one
    // client of one site from another; `path` is the page asked for.
    Answer answer(const Knobs* knobs, const std::string& client, const std::string& path,
                  Clock::time_point now, WallClock::time_point wallNow);
    // An answer of answer() going out: its Retry-After runs from now, when the client can read
    // it, not from the request's arrival (the knobs may hold the answer back).
    void sent(const Answer& answer, const std::string& client, Clock::time_point now,
              WallClock::time_point wallNow);
    // A Retry-After that another knob gave, for the score.
    void gaveRetryAfter(const std::string& client, Clock::time_point now, Clock::duration wait);

    const LimitCounts& counts() const { return counts_; }
    // Counters, buckets and outages start again, as for a new client.
    void reset();

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point refilled{};
    };
    struct Refusal {
        Clock::time_point given{};
        Clock::time_point ends{};
    };

    bool inOutage(const Knobs& knobs, Clock::time_point now, Clock::time_point* ends);
    QByteArray retryAfterValue(const Knobs& knobs, WallClock::time_point wallNow,
                               Clock::duration wait, Answer& out);

    LimitCounts counts_;
    std::map<std::string, Bucket> buckets_;
    std::map<std::string, Refusal> refusals_;
    // Outages: anchored at the first request that asks for them; stretch k begins at starts_[k].
    std::optional<Clock::time_point> outageAnchor_;
    std::vector<Clock::time_point> outageStarts_;
    std::optional<std::mt19937> outageRandom_;
    // How often each page was drawn for a throttle page: the draw depends on the page and on
    // this, never on the order in which concurrent requests arrive.
    std::map<std::string, int> throttleDraws_;
};

// The page a throttled site shows in place of a chapter, in UTF-8.
QByteArray throttlePageBody();

}  // namespace fakesite
