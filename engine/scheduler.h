#pragma once
// Hands out the next request of a crawl. Requests wait in one queue per host, in the order they
// were accepted; the next request is the oldest one whose host has room, so start requests go
// first and a busy host never holds up another. The duplicate filter and the allowed-domain
// check sit at the door.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "engine/request.h"

namespace tomeloom {

class Scheduler {
public:
    enum class Verdict { Queued, Duplicate, Offsite };

    explicit Scheduler(QStringList allowedDomains);

    // Start requests are never held against the allowed domains.
    Verdict enqueue(Request request, bool startRequest);
    using Clock = std::chrono::steady_clock;

    // A retry goes to the back of its host's queue and past both checks; one given a time waits
    // aside until then.
    void requeue(Request request, std::optional<Clock::time_point> notBefore = std::nullopt);

    struct Next {
        Request request;
        QString host;
    };
    // The oldest waiting request whose host `hasRoom` accepts, of those whose time has come by
    // `now` (all of them by default); nothing when there is none.
    std::optional<Next> next(const std::function<bool(const QString& host)>& hasRoom,
                             Clock::time_point now = Clock::time_point::max());
    bool empty() const { return waiting_ == 0; }
    // When the soonest request waiting aside may go, if one does.
    std::optional<Clock::time_point> nextDue() const;

    // The host a request counts against: the URL's host in lower case (empty when it has none).
    static QString hostOf(const QString& url);
    bool isAllowed(const QString& host) const;

private:
    struct Waiting {
        std::uint64_t sequence;
        Request request;
    };
    void push(Request request);

    QStringList allowedDomains_;
    QSet<QByteArray> seen_;
    std::map<QString, std::deque<Waiting>> queues_;
    std::multimap<Clock::time_point, Request> aside_;
    std::uint64_t sequence_ = 0;
    std::size_t waiting_ = 0;
};

}  // namespace tomeloom
