/*
 * Accepts requests, turns away repeats and foreign hosts, and hands out the rest by age and by the
 * room their hosts have. enqueue() and requeue() lead to push(), which stamps a sequence number;
 * next() first moves retries that are due from aside_ into the queues, then compares the queue
 * heads. waiting_ counts both places, so empty() stays false while a retry waits for its time.
 */
#include "engine/scheduler.h"

#include <QCryptographicHash>
#include <QUrl>

namespace tomeloom {
namespace {

QByteArray fingerprint(const Request& request) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(request.method.toUpper());
    // Without the separators, address "/x" with body "1" would hash like address "/x1" with no
    // body.
    hash.addData("\n", 1);
    hash.addData(QUrl(request.url, QUrl::TolerantMode).toEncoded());
    hash.addData("\n", 1);
    hash.addData(request.body);
    return hash.result();
}

}  // namespace

Scheduler::Scheduler(QStringList allowedDomains) {
    for (const QString& domain : allowedDomains)
        if (!domain.isEmpty())
            allowedDomains_ << domain.toLower();
}

QString Scheduler::hostOf(const QString& url) {
    return QUrl(url, QUrl::TolerantMode).host().toLower();
}

bool Scheduler::isAllowed(const QString& host) const {
    if (allowedDomains_.isEmpty())
        return true;
    for (const QString& domain : allowedDomains_)
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    return false;
}

Scheduler::Verdict Scheduler::enqueue(Request request, bool startRequest) {
    if (!request.dont_filter) {
        // Refused before the fingerprint is stored, so the same address can still come in as a
        // start request.
        if (!startRequest && !isAllowed(hostOf(request.url)))
            return Verdict::Offsite;
        const QByteArray print = fingerprint(request);
        if (seen_.contains(print))
            return Verdict::Duplicate;
        seen_.insert(print);
    }
    push(std::move(request));
    return Verdict::Queued;
}

void Scheduler::requeue(Request request, std::optional<Clock::time_point> notBefore) {
    if (!notBefore) {
        push(std::move(request));
        return;
    }
    aside_.emplace(*notBefore, std::move(request));
    ++waiting_;
}

std::optional<Scheduler::Clock::time_point> Scheduler::nextDue() const {
    if (aside_.empty())
        return std::nullopt;
    return aside_.begin()->first;
}

void Scheduler::push(Request request) {
    const QString host = hostOf(request.url);
    queues_[host].push_back(Waiting{sequence_++, std::move(request)});
    ++waiting_;
}

std::optional<Scheduler::Next> Scheduler::next(const std::function<bool(const QString&)>& hasRoom,
                                               Clock::time_point now) {
    while (!aside_.empty() && aside_.begin()->first <= now) {
        // push() counts the request again, so the total stays as it was.
        --waiting_;
        push(std::move(aside_.begin()->second));
        aside_.erase(aside_.begin());
    }
    decltype(queues_)::iterator best = queues_.end();
    for (auto it = queues_.begin(); it != queues_.end(); ++it) {
        if (it->second.empty() || !hasRoom(it->first))
            continue;
        // Numbers grow along each queue, so the heads alone decide: of heads 4 and 2, 2 wins
        // unless its host is full.
        if (best == queues_.end() || it->second.front().sequence < best->second.front().sequence)
            best = it;
    }
    if (best == queues_.end())
        return std::nullopt;
    Next next{std::move(best->second.front().request), best->first};
    best->second.pop_front();
    --waiting_;
    return next;
}

}  // namespace tomeloom
