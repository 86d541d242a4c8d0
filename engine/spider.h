#pragma once
// What a crawl is made of besides the engine. A spider says where a crawl starts and, through
// the callbacks of its requests, what to make of each answer: further requests and items, handed
// to a SpiderOutput in the order they are found. Collectors (pipelines) receive every item, in
// order of arrival, and are closed once when the crawl has ended. Items are whatever the spider
// and its collectors agree on; the engine only passes them along.
#include <QString>
#include <QStringList>
#include <any>
#include <optional>
#include <vector>

#include "engine/request.h"

namespace tomeloom {

using Item = std::any;

class Spider {
public:
    virtual ~Spider() = default;
    // The name under which a crawl project knows the spider.
    virtual QString name() const = 0;
    // Hosts that yielded requests may go to (each domain and its subdomains); none means any
    // host. Start requests and requests with `dont_filter` are never held against them.
    virtual QStringList allowedDomains() const { return {}; }
    virtual std::vector<Request> startRequests() = 0;
};

// Where a callback puts what it yields.
class SpiderOutput {
public:
    void yieldRequest(Request request) { requests_.push_back(std::move(request)); }
    void yieldItem(Item item) { items_.push_back(std::move(item)); }
    // Something the callback chose not to do (a link it refused, say), for the crawl log.
    void warn(QString message) { warnings_.push_back(std::move(message)); }
    // How the callback read its page where that is worth knowing (an informational log line).
    void note(QString message) { notes_.push_back(std::move(message)); }
    // The page answered, but not with what was asked (a "too many requests" page served with
    // 200, say): the engine treats it as a refusal of the host and asks again later, and tells
    // the errback `reason` when it gives up. What else the callback yielded still counts.
    void retryLater(QString reason) { retryReason_ = std::move(reason); }
    const std::optional<QString>& retryReason() const { return retryReason_; }

    std::vector<Request>& requests() { return requests_; }
    std::vector<Item>& items() { return items_; }
    const std::vector<QString>& warnings() const { return warnings_; }
    const std::vector<QString>& notes() const { return notes_; }

private:
    std::vector<Request> requests_;
    std::vector<Item> items_;
    std::vector<QString> warnings_;
    std::vector<QString> notes_;
    std::optional<QString> retryReason_;
};

class Pipeline {
public:
    virtual ~Pipeline() = default;
    virtual void open(Spider& spider) { (void)spider; }
    // Returns the item for the next collector.
    virtual Item processItem(Item item, Spider& spider) = 0;
    // Called on the crawl's thread after the items of each pass of the engine's loop and before
    // the engine waits on the network again, and at least every 200 ms while the crawl runs,
    // items or not: a collector that keeps items for a while writes them out here.
    virtual void idle(Spider& spider) { (void)spider; }
    virtual void close(Spider& spider) { (void)spider; }
};

}  // namespace tomeloom
