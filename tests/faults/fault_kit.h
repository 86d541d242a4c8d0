#pragma once
// What the fault tests share: the misbehaviours of a site as fake-site knobs, a reader of the
// result queue that tells whether exactly one message came back, and the novel file a download
// should leave when some chapters could not be had.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/job_message.h"
#include "platform/message_queue.h"
#include "tests/fakesite/fake_site.h"

namespace faults {

// Below this size of the answer a fetch is refused as too large: the search client's and the
// crawl engine's caps. The fake site builds each page whole in memory, so the huge pages are
// only just above them.
inline constexpr qint64 kSearchCap = qint64(32) * 1024 * 1024;
inline constexpr qint64 kCrawlCap = qint64(64) * 1024 * 1024;
inline constexpr qint64 kJustAbove = 1024;

// Where a misbehaving page sends its redirect to a local file, and what that file holds: a real
// page of the site, so a client that followed the redirect would visibly profit from it.
struct Bait {
    QString fileUrl;
};

// A misbehaviour of the site, as the knobs of the pages it hits.
using KnobMaker = std::function<fakesite::Knobs(const Bait&)>;

fakesite::Knobs refuse();
// Half the answer, then a reset; `times` answers so (then whole ones), -1: every one.
fakesite::Knobs resetMidBody(int times = -1);
fakesite::Knobs status(int code, int times);
// Pieces of the body with pauses between them two seconds longer than `timeout`. Pieces of a
// good part of the page let a client that wrongly waits out every pause still get the whole page
// before long, which shows in what it makes of the page.
fakesite::Knobs dripPast(std::chrono::milliseconds timeout, int pieceBytes);
// The first bytes, then silence two seconds longer than `timeout`.
fakesite::Knobs stallPast(std::chrono::milliseconds timeout);
fakesite::Knobs drip(int bytes, int delayMs);
fakesite::Knobs truncatedGzip();
fakesite::Knobs declaredCharset(const char* charset);
fakesite::Knobs redirectLoop();
fakesite::Knobs redirectTo(const QString& address);
fakesite::Knobs huge(qint64 bytes, bool gzip = false);
fakesite::Knobs emptyBody();
fakesite::Knobs garbage();

// Takes every message off a result queue on a thread of its own, from construction until
// destruction, so that a test can wait for the first one with a deadline and then see whether
// anything else follows within a grace period.
class ResultCollector {
public:
    // `onArrival` runs on the collecting thread as each message arrives, before it is stored.
    explicit ResultCollector(platform::MessageQueue queue, std::function<void()> onArrival = {});
    ~ResultCollector();
    ResultCollector(const ResultCollector&) = delete;
    ResultCollector& operator=(const ResultCollector&) = delete;

    // Waits up to `limit` for the first message.
    bool waitForFirst(std::chrono::milliseconds limit);
    // Waits `grace`, then returns every message taken so far, raw as they travelled. For a
    // writer in another process, whose messages have no order with ours.
    std::vector<std::string> settle(std::chrono::milliseconds grace);
    // Every message that this thread's writers put before the call, raw as they travelled: puts
    // a mark and waits (up to `limit`) for it to come through, since a queue keeps each writing
    // thread's order. For a job run on the calling thread.
    std::vector<std::string> drain(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    platform::MessageQueue queue_;
    std::string endMarker_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> messages_;
    std::map<std::string, std::optional<std::size_t>> marks_;  // drain mark -> messages before it
    std::function<void()> arrival_;
    std::thread reader_;
};

// Decodes the one message of a job; fails the test when there is not exactly one or it is not a
// message.
std::optional<tomeloom::JobMessage> onlyMessage(const std::vector<std::string>& messages);

// The novel file of `book` without the chapters in `missing`; the chapters in `blank` are there
// as a chapter with neither title nor text (a page that came back with nothing to read).
QByteArray novelFileWithout(const fakesite::FakeSite& site, const fakesite::Book& book,
                            const std::set<int>& missing, const std::set<int>& blank = {});
// The bytes chapters [from, to] take in the novel file.
QByteArray chapterSpan(const fakesite::FakeSite& site, const fakesite::Book& book, int from,
                       int to);

// Empty when the two are equal; else their sizes and the text around the first byte where they
// part, for a failure message that a reader can follow.
std::string difference(const QByteArray& actual, const QByteArray& expected);

// The path part of an address, the form in which the fake site takes per-path knobs.
std::string pathOf(const QString& url);

}  // namespace faults
