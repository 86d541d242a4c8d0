/*
 * Decides for each request whether the site serves the page, refuses it with 503 or 429, or shows
 * a throttle page, and counts clients that return too soon. answer() makes the decision and sent()
 * then records the wait the client was told, which the next answer() for that client checks;
 * without sent() no return counts as early. Waits are measured on the clock passed as now, and the
 * wall clock serves only for Retry-After dates.
 */
#include "tests/fakesite/site_limits.h"

#include "tests/fakesite/fake_site.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace fakesite {

// A status of 0 in the result means no refusal. The early check comes before the knobs are looked
// at, so a client still waiting is counted even when no limit applies to this page.
SiteLimits::Answer SiteLimits::answer(const Knobs* knobs, const std::string& client,
                                      const std::string& path, Clock::time_point now,
                                      WallClock::time_point wallNow) {
    if (auto refusal = refusals_.find(client); refusal != refusals_.end()) {
        if (now < refusal->second.ends && now - refusal->second.given > kInFlightGrace)
            ++counts_.early;
    }
    Answer out;
    if (!knobs)
        return out;
    const Knobs& k = *knobs;

    // The site is down for everyone: no token is spent on an answer that is not a page.
    Clock::time_point outageEnds;
    if (k.outageMs > 0 && inOutage(k, now, &outageEnds)) {
        out.status = 503;
        out.retryAfter = retryAfterValue(k, wallNow, outageEnds - now, out);
        ++counts_.unavailable;
        return out;
    }

    if (k.ratePerSecond > 0) {
        // At least one token must fit, or no request could ever pass.
        const int burst = std::max(1, k.rateBurst);
        auto [found, fresh] = buckets_.try_emplace(client);
        Bucket& bucket = found->second;
        if (fresh) {
            bucket.tokens = burst;
        } else {
            const double elapsed = std::chrono::duration<double>(now - bucket.refilled).count();
            bucket.tokens = std::min<double>(burst, bucket.tokens + elapsed * k.ratePerSecond);
        }
        // Moved on for refused requests too, since the elapsed time has already been credited;
        // otherwise the next request would credit it again.
        bucket.refilled = now;
        if (bucket.tokens < 1) {
            // Time until one whole token is there: with 0.2 tokens at 2 a second it is 0.8 / 2 =
            // 0.4 s.
            const auto wait = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>((1 - bucket.tokens) / k.ratePerSecond));
            out.status = 429;
            out.retryAfter = retryAfterValue(k, wallNow, wait, out);
            ++counts_.tooMany;
            return out;
        }
        bucket.tokens -= 1;
    }

    if (k.throttleChance > 0) {
        // Numbered per path and raised whether or not the page is throttled. Refused requests
        // return earlier and use up no draw.
        const int draw = throttleDraws_[path]++;
        const std::size_t pageHash = std::hash<std::string>{}(path);
        // A generator seeded afresh from seed, path and draw number makes the outcome independent
        // of the order in which different pages are asked for. The hash goes in as two halves;
        // widening it first keeps the shift by 32 valid where size_t has 32 bits.
        std::seed_seq seeds{k.seed, static_cast<unsigned>(pageHash),
                            static_cast<unsigned>(static_cast<std::uint64_t>(pageHash) >> 32),
                            static_cast<unsigned>(draw)};
        std::mt19937 random(seeds);
        if (std::uniform_real_distribution<double>(0, 1)(random) < k.throttleChance) {
            out.throttlePage = true;
            ++counts_.throttlePages;
        }
    }
    return out;
}

void SiteLimits::gaveRetryAfter(const std::string& client, Clock::time_point now,
                                Clock::duration wait) {
    Refusal& refusal = refusals_[client];
    // The grace runs from the first refusal of a wait: a client that keeps asking through it
    // must not earn a fresh grace with every refusal it draws.
    if (now >= refusal.ends)
        refusal.given = now;
    // A wait is never shortened: refused at 0 s until 1 s and again at 0.1 s, the client has to
    // wait until 1.1 s.
    refusal.ends = std::max(refusal.ends, now + wait);
}

bool SiteLimits::inOutage(const Knobs& k, Clock::time_point now, Clock::time_point* ends) {
    using std::chrono::milliseconds;
    // Outage time starts with the first request that gets here, not when the object is made.
    if (!outageAnchor_) {
        outageAnchor_ = now;
        outageRandom_.emplace(k.seed ^ 0x5EEDu);
        outageStarts_ = {now + milliseconds(k.outageAfterMs)};
    }
    // Stretches are laid out as time reaches them; their gaps vary by half either way.
    while (k.outageGapMs > 0 && outageStarts_.back() + milliseconds(k.outageMs) <= now) {
        // A gap of 1000 ms is drawn from 500 to 1500.
        std::uniform_int_distribution<int> gap(k.outageGapMs / 2, k.outageGapMs * 3 / 2);
        outageStarts_.push_back(outageStarts_.back() + milliseconds(k.outageMs) +
                                milliseconds(gap(*outageRandom_)));
    }
    // The last stretch either holds now or lies ahead, so it alone needs checking. With no gap set
    // there is only the first one.
    const Clock::time_point start = outageStarts_.back();
    *ends = start + milliseconds(k.outageMs);
    return now >= start && now < *ends;
}

QByteArray SiteLimits::retryAfterValue(const Knobs& k, WallClock::time_point wallNow,
                                       Clock::duration wait, Answer& out) {
    // Whole seconds, rounded up: a client that waits as told never comes back before its time.
    const double exact = std::chrono::duration<double>(wait).count();
    // So 0.4 s becomes 1 and 1.2 s becomes 2.
    out.wait = std::chrono::seconds(std::max<qint64>(1, std::llround(std::ceil(exact))));
    if (!k.retryAfterDate)
        return QByteArray::number(static_cast<qint64>(out.wait.count()));
    // A date names a whole second of the wall clock: the wait runs to the next whole second.
    const qint64 wallMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wallNow.time_since_epoch()).count();
    // At 10300 ms with a wait of 1 s this gives (10 + 1 + 1) * 1000 = 12000; at exactly 10000 ms
    // it gives 11000.
    out.untilWallMs = (wallMs / 1000 + out.wait.count() + (wallMs % 1000 ? 1 : 0)) * 1000;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(out.untilWallMs, Qt::UTC);
    return QLocale::c()
        .toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
        .toLatin1();
}

// Starts the wait when the answer goes out, so time spent before sending is not held against the
// client. A date is fixed, so there only what is left of it counts.
void SiteLimits::sent(const Answer& answer, const std::string& client, Clock::time_point now,
                      WallClock::time_point wallNow) {
    if (answer.status == 0)
        return;
    Clock::duration wait = answer.wait;
    if (answer.untilWallMs > 0)
        wait = std::chrono::milliseconds(
            answer.untilWallMs -
            std::chrono::duration_cast<std::chrono::milliseconds>(wallNow.time_since_epoch())
                .count());
    gaveRetryAfter(client, now, wait);
}

// Drops buckets, waits, draws and the outage plan along with the counts, so a repeated run starts
// from the same state.
void SiteLimits::reset() {
    *this = SiteLimits();
}

QByteArray throttlePageBody() {
    return QStringLiteral(
               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>提示</title>"
               "</head><body><div class=\"tips\">访问太频繁，请稍后再试</div></body></html>")
        .toUtf8();
}

}  // namespace fakesite
