#pragma once
// How fast the crawl may go to each host. A host starts at the crawl's pace (so many requests at
// once, a least gap between two of them). When it refuses (429, 503, or a page its spider says
// is a refusal), its concurrency halves, not below one, and nothing more goes to it until the
// hold ends: the host's Retry-After when it gave one, else a wait that doubles with each refusal
// in a row, from one second, with some jitter so that several crawls do not come back together.
// After a quiet stretch with no refusal the concurrency climbs back one step at a time.
//
// Halving limits how many requests wait at once, not how fast they go: a host that answers at
// once and still refuses counts pages, not connections. So each refusal also gives the host a
// least gap of its own, from the pages it let through since the refusal before (its hold
// included): half the mean gap between them, or a tenth more than the gap just refused, whichever
// is longer. A host that answers quickly and refuses once is hardly slowed by it. Each second
// without a refusal the gap shrinks, by a fifth while it is well above the gap last refused,
// and by half a percent near it, so that the pace settles just under the host's rate.
//
// Not every refusal is about the host's rate. A 503 that names its Retry-After says the site is
// down until then: the host is held for it, its pace stays as it was. A page its spider refused
// (a 200 that is a throttle page, empty, or another chapter's text) says something about that
// page: alone, it is asked for again after a short wait while the host goes on at its pace;
// only a run of them (another within the host's last few answers) is a refusal of the host.
// And once the host's own gap is what sets its pace (its pages came about as fast as the gap
// allowed), a refusal widens the gap and holds the host but leaves its concurrency: halving it
// would not slow such a host, only make it slower to recover from a hold.
//
// Everything runs on the crawl's thread; times are the caller's, so the rules can be followed
// step by step.
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <random>

#include "engine_settings.h"

namespace tomeloom {

class HostPace {
public:
    using Clock = std::chrono::steady_clock;

    struct State {
        int concurrency = 0;
        int inFlight = 0;
        Clock::time_point heldUntil{};
        // When the host's current hold began; a refusal of a request sent before it says nothing
        // new about the host.
        Clock::time_point holdBegan{};
        Clock::time_point lastSent{};
        Clock::time_point lastChange{};
        Clock::duration lastHold{};
        int refusalsInARow = 0;
        // The host's own least gap between two requests (none when zero), the gap in force at
        // its last refusal, and the pages it answered since that refusal (or its first request).
        Clock::duration gap{};
        Clock::duration refusedGap{};
        Clock::time_point lastGapChange{};
        Clock::time_point cycleBegan{};
        Clock::duration cycleGap{};  // the gap when the cycle began
        int answeredInCycle = 0;
        // Answers (pages and refusals) since the host's last refused page, if it had one.
        std::optional<int> answersSincePageRefusal;
    };

    // What a refusal says about its host.
    enum class Refusal {
        Rate,      // too many requests: a hold, and a slower pace
        Downtime,  // down until a time it named: a hold only
        // A run of pages that were not what was asked for (throttle pages served as 200): a
        // slower pace and a hold that does not grow, since each such page also spends one of its
        // retries; doubling holds would keep a site that never serves the chapter waiting for
        // minutes before its pages fail.
        Pages,
    };

    // What a refusal changed, for the crawl log and the crawl's listeners.
    struct Change {
        bool began = false;  // a new hold
        bool halved = false;
        bool extended = false;
        int concurrency = 0;
        Clock::duration hold{};
        Clock::time_point heldUntil{};
    };

    explicit HostPace(const EngineSettings& settings);

    // Whether a request may leave for `host` now.
    bool mayStart(const QString& host, Clock::time_point now) const;
    void started(const QString& host, Clock::time_point now);
    void ended(const QString& host);
    // A refusal of a request sent at `sentAt`; `retryAfter` as the host gave it, already
    // turned into a wait from now.
    Change refused(const QString& host, Clock::time_point sentAt,
                   std::optional<Clock::duration> retryAfter, Clock::time_point now,
                   Refusal kind = Refusal::Rate);
    // A page its spider refused; whether it comes in a run, and so is the host's refusal (the
    // caller then calls refused()), or is alone and the host's pace stays.
    bool pageRefused(const QString& host);
    // A page that came as asked: the next refusal starts the waits from one second again.
    void answered(const QString& host);
    // Hosts whose quiet stretch has passed go one step up; returns those that changed. Gaps of
    // hosts quiet for a step shrink too (not reported).
    std::map<QString, int> climb(Clock::time_point now);
    // The soonest moment a held or delayed host opens again, if any host is waiting for one.
    std::optional<Clock::time_point> nextOpening(Clock::time_point now) const;
    // Whether `hold` is short enough that a retry after it costs the request none of its
    // ordinary retries.
    bool holdIsFree(Clock::duration hold) const { return hold <= settings_.freeHoldLimit; }

    const State* state(const QString& host) const;
    void clearInFlight();

private:
    State& of(const QString& host);

    const EngineSettings& settings_;
    std::map<QString, State> hosts_;
    std::mt19937 random_;
};

// The wait a Retry-After value asks for, from `now` (seconds, or an HTTP date against
// `wallNow`); nothing when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value,
                                                    std::chrono::system_clock::time_point wallNow);

}  // namespace tomeloom
