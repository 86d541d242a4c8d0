#include "host_pace.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace tomeloom {
namespace {

// How often a host's own gap shrinks while it stays quiet.
constexpr std::chrono::seconds kGapStep{1};

// A refused page is one of a run when the host refused another among its last so many answers:
// more than the pages one burst of requests has out at once (a site that refuses pages refuses
// all of them), few enough that one refusing a page in a few hundred at random seldom looks so.
constexpr int kPageRefusalRun = 10;

// The least gap that applies to a host: the crawl's or the host's own.
HostPace::Clock::duration leastGap(const EngineSettings& settings, const HostPace::State& s) {
    return std::max<HostPace::Clock::duration>(settings.downloadDelay, s.gap);
}

}  // namespace

// The settings are held by reference, so they must outlive this object.
HostPace::HostPace(const EngineSettings& settings)
    : settings_(settings), random_(std::random_device{}()) {}

HostPace::State& HostPace::of(const QString& host) {
    auto found = hosts_.find(host);
    if (found == hosts_.end()) {
        State fresh;
        fresh.concurrency = std::max(1, settings_.concurrentRequestsPerHost);
        found = hosts_.emplace(host, fresh).first;
    }
    return found->second;
}

const HostPace::State* HostPace::state(const QString& host) const {
    const auto found = hosts_.find(host);
    return found == hosts_.end() ? nullptr : &found->second;
}

bool HostPace::mayStart(const QString& host, Clock::time_point now) const {
    const State* s = state(host);
    if (!s)
        return true;
    if (s->inFlight >= s->concurrency || now < s->heldUntil)
        return false;
    const Clock::duration gap = leastGap(settings_, *s);
    return gap.count() <= 0 || s->lastSent == Clock::time_point{} || now - s->lastSent >= gap;
}

void HostPace::started(const QString& host, Clock::time_point now) {
    State& s = of(host);
    ++s.inFlight;
    s.lastSent = now;
    if (s.cycleBegan == Clock::time_point{})
        s.cycleBegan = now;
}

void HostPace::ended(const QString& host) {
    State& s = of(host);
    // Stays at zero when a request ends after clearInFlight() has already dropped it from the
    // count.
    s.inFlight = std::max(0, s.inFlight - 1);
}

void HostPace::clearInFlight() {
    for (auto& [host, s] : hosts_)
        s.inFlight = 0;
}

HostPace::Change HostPace::refused(const QString& host, Clock::time_point sentAt,
                                   std::optional<Clock::duration> retryAfter, Clock::time_point now,
                                   Refusal kind) {
    State& s = of(host);
    if (s.answersSincePageRefusal)
        ++*s.answersSincePageRefusal;
    const Clock::duration longest = settings_.longestHold;
    Change change;
    // The answers of requests that were already out when the host first refused are the same
    // refusal again: one halving and one step of the wait for all of them.
    const bool fresh = now >= s.heldUntil && sentAt >= s.holdBegan;
    // A site down until a time it named is no sign of the pace: only the hold.
    const bool slower = kind != Refusal::Downtime || !retryAfter;
    if (fresh) {
        change.began = true;
        // Whether the host's gap set its pace: its pages since it was last open came about as
        // fast as the gap let them (the gap it had then: it shrinks while the host is quiet).
        // Then the gap is what must give, not the concurrency.
        const Clock::time_point opened = std::max(s.cycleBegan, s.heldUntil);
        const bool gapGoverns = s.cycleGap.count() > 0 && s.answeredInCycle > 0 && now > opened &&
                                (now - opened) / s.answeredInCycle <= s.cycleGap * 5 / 4;
        if (slower && !gapGoverns && s.concurrency > 1) {
            s.concurrency = std::max(1, s.concurrency / 2);
            change.halved = true;
        }
        Clock::duration hold;
        if (retryAfter) {
            hold = std::min(*retryAfter, longest);
        } else {
            const int doublings = kind == Refusal::Pages ? 0 : std::min(s.refusalsInARow, 20);
            const auto base = std::min<Clock::duration>(
                std::chrono::duration_cast<Clock::duration>(settings_.firstRefusalHold) *
                    (qint64(1) << doublings),
                longest);
            // Up to a quarter more, never less: the host asked for at least that much.
            std::uniform_real_distribution<double> jitter(0.0, 0.25);
            hold = std::min<Clock::duration>(
                base + std::chrono::duration_cast<Clock::duration>(base * jitter(random_)),
                longest);
        }
        if (slower && s.answeredInCycle > 0 && now > s.cycleBegan) {
            const Clock::duration let = (now - s.cycleBegan) / s.answeredInCycle;
            s.refusedGap = s.gap;
            s.gap = std::min<Clock::duration>(std::max<Clock::duration>(s.gap * 10 / 9, let / 2),
                                              settings_.firstRefusalHold);
            s.lastGapChange = now;
        }
        s.cycleBegan = now;
        s.cycleGap = s.gap;
        s.answeredInCycle = 0;
        ++s.refusalsInARow;
        s.holdBegan = now;
        s.heldUntil = now + hold;
        s.lastHold = hold;
        s.lastChange = now;
        change.hold = hold;
    } else if (retryAfter && now + std::min(*retryAfter, longest) > s.heldUntil) {
        // A later Retry-After than the hold already in force: the host's word wins.
        s.heldUntil = now + std::min(*retryAfter, longest);
        s.lastHold = s.heldUntil - s.holdBegan;
        s.lastChange = now;
        change.extended = true;
        change.hold = s.heldUntil - now;
    } else {
        change.hold = s.heldUntil > now ? s.heldUntil - now : Clock::duration{};
    }
    change.concurrency = s.concurrency;
    change.heldUntil = s.heldUntil;
    return change;
}

void HostPace::answered(const QString& host) {
    State& s = of(host);
    s.refusalsInARow = 0;
    ++s.answeredInCycle;
    if (s.answersSincePageRefusal)
        ++*s.answersSincePageRefusal;
}

bool HostPace::pageRefused(const QString& host) {
    State& s = of(host);
    const bool run = s.answersSincePageRefusal && *s.answersSincePageRefusal < kPageRefusalRun;
    s.answersSincePageRefusal = 0;
    return run;
}

std::map<QString, int> HostPace::climb(Clock::time_point now) {
    std::map<QString, int> changed;
    const int ceiling = std::max(1, settings_.concurrentRequestsPerHost);
    for (auto& [host, s] : hosts_) {
        if (s.gap.count() > 0 && now >= s.heldUntil && now - s.lastGapChange >= kGapStep) {
            const bool farAbove = s.refusedGap.count() == 0 || s.gap > s.refusedGap * 5 / 4;
            s.gap = farAbove ? s.gap * 4 / 5 : s.gap * 199 / 200;
            if (s.gap < std::chrono::milliseconds(1))
                s.gap = {};
            s.lastGapChange = now;
        }
        if (s.concurrency >= ceiling || now < s.heldUntil ||
            now - s.lastChange < settings_.quietStretch)
            continue;
        ++s.concurrency;
        s.lastChange = now;
        changed[host] = s.concurrency;
    }
    return changed;
}

std::optional<HostPace::Clock::time_point> HostPace::nextOpening(Clock::time_point now) const {
    std::optional<Clock::time_point> soonest;
    const auto consider = [&](Clock::time_point at) {
        if (at > now && (!soonest || at < *soonest))
            soonest = at;
    };
    const int ceiling = std::max(1, settings_.concurrentRequestsPerHost);
    for (const auto& [host, s] : hosts_) {
        consider(s.heldUntil);
        const Clock::duration gap = leastGap(settings_, s);
        if (gap.count() > 0 && s.lastSent != Clock::time_point{})
            consider(s.lastSent + gap);
        if (s.gap.count() > 0)
            consider(s.lastGapChange + kGapStep);
        if (s.concurrency < ceiling)
            consider(s.lastChange + settings_.quietStretch);
    }
    return soonest;
}

std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray& value,
                                                    std::chrono::system_clock::time_point wallNow) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return std::chrono::seconds(std::max<qlonglong>(0, seconds));
    // IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete forms are read too.
    const QString date = QString::fromLatin1(text);
    const QLocale c = QLocale::c();
    QDateTime when;
    for (const QString& format : {QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),
                                  QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),
                                  QStringLiteral("ddd MMM d HH:mm:ss yyyy")}) {
        // simplified() folds the double space before a one-digit day, which the third format would
        // not match.
        when = c.toDateTime(date.simplified(), format);
        if (when.isValid())
            break;
    }
    if (!when.isValid())
        return std::nullopt;
    // The text was read as local time; this relabels the same clock reading as UTC without
    // shifting it.
    when.setTimeSpec(Qt::UTC);
    // A two-digit year is read as 19yy, so 30 becomes 1930 and then 2030, while 94 stays 1994.
    if (when.date().year() < 1970)
        when = when.addYears(100);
    const qint64 then = when.toSecsSinceEpoch();
    const qint64 nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(wallNow.time_since_epoch()).count();
    return std::chrono::seconds(std::max<qint64>(0, then - nowSeconds));
}

}  // namespace tomeloom
