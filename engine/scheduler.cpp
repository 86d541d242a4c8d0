#include "scheduler.h"

#include <QCryptographicHash>
#include <QUrl>

namespace tomeloom {
namespace {

QByteArray fingerprint(const Request& request) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(request.method.toUpper());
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

void Scheduler::requeue(Request request) {
    push(std::move(request));
}

void Scheduler::push(Request request) {
    const QString host = hostOf(request.url);
    queues_[host].push_back(Waiting{sequence_++, std::move(request)});
    ++waiting_;
}

std::optional<Request> Scheduler::next(const std::function<bool(const QString&)>& hasRoom) {
    std::deque<Waiting>* best = nullptr;
    for (auto& [host, queue] : queues_) {
        if (queue.empty() || !hasRoom(host))
            continue;
        if (!best || queue.front().sequence < best->front().sequence)
            best = &queue;
    }
    if (!best)
        return std::nullopt;
    Request request = std::move(best->front().request);
    best->pop_front();
    --waiting_;
    return request;
}

}  // namespace tomeloom
