#pragma once
// A local web server that plays the six novel sites of the catalogue, for tests and benchmarks.
//
// Each site serves its search result pages, a book's chapter index and its chapter pages in the
// shape the catalogue's expressions expect, in UTF-8 or GBK like the real site, with the quirks of
// real pages. Hits are made from the keyword ("无结果" finds nothing); every hit is a book of
// `defaultChapters()` chapters that can then be downloaded.
//
// It always plays the built-in catalogue: a "sources.json" in the test's folder changes the
// program under test, never the sites.
//
// Two ways to address it:
// - start(): in-process, on 127.0.0.1. Every site host gets its own ephemeral port, so each
//   site is a host of its own; searchRules()/chapterRules() return copies of the catalogue
//   whose addresses point at those ports. Hand them to the search job and the spider.
// - startByHost(): the catalogue's real host names, told apart by the Host header, on an HTTP
//   and an HTTPS port (for a test that maps those names to loopback).
//
// Knobs change how answers go out, per request path or per kind of page; they are thread-safe
// and take effect on the next request. Counters tell what the clients did. A site can also guard
// itself (a token bucket per client, outages, throttle pages) and count the requests that came
// before a Retry-After it gave had ended: see site_limits.h and limitCounts().
//
//     fakesite::FakeSite site;
//     site.start();
//     auto rules = site.searchRules();            // point the search job here
//     site.setKnobs(fakesite::PageKind::Chapter, {.status = 503, .statusTimes = 1});
//     ... run ...
//     EXPECT_LE(site.maxInFlight(), 8);
#include "catalogue/novel_source_data.h"
#include "tests/fakesite/page_shape.h"
#include "tests/fakesite/site_limits.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fakesite {

enum class PageKind { Search, Index, Chapter, Other };

struct Knobs {
    int latencyMs = 0;           // wait before answering at all
    bool refuse = false;         // close the connection at once, without an answer
    bool resetMidBody = false;   // send the headers and half the body, then reset the connection
    int resetTimes = -1;         // ... this many times (then normally); -1: always
    int stallMs = 0;             // send the headers and the first bytes, then nothing for this long
    int dripBytes = 0;           // > 0: send the body in pieces of this size ...
    int dripDelayMs = 0;         // ... with this pause between them
    int status = 0;              // non-zero: answer with this status and an error page ...
    int statusTimes = -1;        // ... this many times (then normally); -1: always
    bool gzip = false;           // gzip the body (Content-Encoding: gzip)
    bool truncatedGzip = false;  // gzip, and cut the compressed body short
    QString declaredCharset{};   // declare this charset (header and page) whatever the bytes are
    QString redirectTo{};        // 302 to this address (a path, a URL, a file: URL); "loop": itself
    qint64 hugeBodyBytes = 0;    // pad the page with a comment up to this size
    bool emptyBody = false;      // 200 with no body
    bool garbage = false;        // 200 with random bytes for a body
    bool overrideBody = false;   // answer with `body` as it is (the page's Content-Type) ...
    QByteArray body{};           // ... for a hand-made page ...
    int overrideTimes = -1;      // ... this many times (then the real page); -1: always
    int afterRequests = 0;       // the first this many requests they match are answered normally
    // A site that limits its clients (see site_limits.h); seeded, so that a run can be repeated.
    int ratePerSecond = 0;        // > 0: a token bucket of so many pages a second per client ...
    int rateBurst = 1;            // ... holding this many; beyond it a 429 with Retry-After
    bool retryAfterDate = false;  // a Retry-After of these knobs as an HTTP date, not seconds
    int outageMs = 0;             // > 0: 503 with Retry-After for stretches this long, ...
    int outageAfterMs = 0;        // ... the first this long after the first request they match, ...
    int outageGapMs = 0;          // ... each next one after about this long (0: only one)
    double throttleChance = 0;  // the chance of a 200 with "访问太频繁，请稍后再试" for a page
    unsigned seed = 1;
    // > 0: a request waits, before its latency, until this many requests held by these knobs
    // have come (all go then), or `holdMs` has passed; heldTogether() counts those that met.
    int holdUntilTogether = 0;
    int holdTimes = -1;  // ... for this many requests (then normally); -1: always
    int holdMs = 10000;
};

// A book of one site. Hits of a search are books too.
struct Book {
    QString site;  // the catalogue key
    QString name;
    QString author;
    int id = 0;
    int chapters = 0;
};

// One search hit as the search job should report it, in the order of the hit's five texts.
using Hit = std::array<QString, 5>;

struct RecordedRequest {
    std::string method;
    std::string host;    // the Host header
    std::string target;  // path and query, as sent
    std::string body;
    std::string userAgent;
    std::string acceptEncoding;
    std::chrono::steady_clock::time_point arrived{};  // when its headers were in
};

class FakeSite {
public:
    FakeSite();
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // In-process addressing; throws std::runtime_error when it cannot listen.
    void start();
    // Real host names by Host header; certificate and key in PEM. httpsPort 0: no TLS listener.
    void startByHost(const std::string& bindAddress, int httpPort, int httpsPort,
                     const std::string& certPath = {}, const std::string& keyPath = {});
    void stop();

    // Servers that close every connection: each answer says "Connection: close" and the
    // connection ends after it, as an HTTP/1.0 server's would, so every request needs a
    // connection of its own. Takes effect on the listeners started after it.
    void setCloseEveryConnection(bool close);

    // The catalogue with every address pointing at this server (after start()).
    tomeloom::SearchRuleTable searchRules() const;
    tomeloom::ChapterRuleTable chapterRules() const;
    tomeloom::SearchRule searchRule(const QString& site) const;
    tomeloom::ChapterRule chapterRule(const QString& site) const;
    // scheme://host[:port] of a catalogue host as served here, e.g. for a hand-made URL.
    QString origin(const QString& realHost) const;

    // Content.
    void setHitsPerPage(int hits);   // default 3
    void setResultPages(int pages);  // paging sites only; default 1
    void setDefaultChapters(int n);  // default 5
    void setParagraphs(int n);       // paragraphs per chapter, default 6
    // A book that a search for its name will list first. `scriptChapters` only fill their text
    // in by script (their body text is empty); chapter pages of a slow book answer after
    // `chapterLatencyMs`.
    Book addBook(const QString& site, const QString& name, int chapters,
                 std::set<int> scriptChapters = {}, int chapterLatencyMs = 0);
    // A book whose pages take another shape than its site's (see page_shape.h).
    Book addBook(const QString& site, const QString& name, int chapters, const PageShape& shape);
    // Registers a book for the end-to-end run: whatever site the name is searched on.
    void setSlowBook(const QString& name, int chapterLatencyMs);

    // Expectations, independent of the program's code.
    // The hits page `page` of a search for `keyword` shows, as the search job should turn them out.
    std::vector<Hit> expectedHits(const QString& site, const QString& keyword, int page = 1);
    // The address the download starts from (a hit's index address).
    QString indexUrl(const Book& book) const;
    QString chapterUrl(const Book& book, int n) const;
    QString chapterTitle(const Book& book, int n) const;
    // The chapter's text as the spider should clean it.
    QString expectedChapterText(const Book& book, int n) const;
    // The novel file the download should write: every chapter, in order, CR LF line ends (a
    // chapter whose page only shows a loading placeholder, or whose text only a script would
    // fill in, is missing).
    QByteArray expectedNovelFile(const Book& book) const;

    // Knobs: a path (without query) wins over a kind of page of one site (by its catalogue
    // key), which wins over a kind of page of every site. Cleared with clearKnobs().
    void setKnobs(const std::string& path, const Knobs& knobs);
    void setKnobs(const QString& site, PageKind kind, const Knobs& knobs);
    void setKnobs(PageKind kind, const Knobs& knobs);
    void clearKnobs();

    // Counters since start or resetCounters().
    int requestCount(const std::string& path) const;
    int requestCount(PageKind kind) const;
    int totalRequests() const;
    int maxInFlight() const;
    int maxInFlight(const std::string& host) const;  // by Host header
    int maxInFlight(PageKind kind) const;            // of one kind, every host together
    int maxInFlight(const std::string& host, PageKind kind) const;
    // Held requests (Knobs::holdUntilTogether) that went because all had come, not on time-out.
    int heldTogether() const;
    std::vector<RecordedRequest> requests() const;
    // What the site's limits refused, and the requests that came before a Retry-After ended.
    LimitCounts limitCounts() const;
    // All counters; the limits' buckets and outages start again too.
    void resetCounters();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fakesite
