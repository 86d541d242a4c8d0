/*
 * Answers HTTP requests with generated novel pages and tells a test what a client should have made
 * of them. Listener threads pass each request to handle(), which finds the site and page kind,
 * counts the request, picks its knobs and limits, then builds a body and hands it to a content
 * provider that sends it piece by piece. Everything shares one State, guarded by its mutex mu,
 * which is released while a request sleeps or its body goes out. Books enter the table through a
 * search or addBook(), and the methods that give URLs and expected texts look them up there, so a
 * book must be registered first. In port mode the addresses mean something only once start() has
 * bound the listeners.
 */
#include "tests/fakesite/fake_site.h"

#include "tests/fakesite/connection_control.h"
#include "tests/fakesite/site_pages.h"

#include <httplib.h>
#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <QCryptographicHash>
#include <QTextCodec>
#include <QUrl>
#include <QtEndian>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace fakesite {
namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}
std::string s(const QString& text) {
    return text.toStdString();
}

const char* const kAuthors[] = {"唐家三少", "天蚕土豆", "我吃西红柿", "辰东",
                                "猫腻",     "忘语",     "耳根",       "烽火戏诸侯"};
const char* const kSuffixes[] = {"之巅", "传奇", "外传", "重生", "归来", "前传",
                                 "新篇", "纪元", "风云", "无双", "大帝", "之门"};

QString hostOf(const QString& url) {
    const int start = url.indexOf(QStringLiteral("://")) + 3;
    const int end = url.indexOf(QLatin1Char('/'), start);
    return url.mid(start, end < 0 ? -1 : end - start);
}
QString schemeOf(const QString& url) {
    return url.left(url.indexOf(QStringLiteral("://")));
}

// start() fills in the port and hostOnPort() searches by it; startByHost() leaves it alone, as the
// Host header then names the site.
struct HostInfo {
    QString host;  // the catalogue's host name
    QString scheme;
    Site site;
    int port = 0;  // in-process listener
};

// The counts belong to the entry, not to a client, so all requests that match it use up the same
// allowance. Setting knobs again replaces the entry and starts the counts from zero.
struct KnobEntry {
    Knobs knobs;
    int seen = 0;        // requests that matched
    int used = 0;        // answers with the knobs' status
    int resets = 0;      // answers cut off
    int overridden = 0;  // answers with the hand-made body
    int held = 0;        // requests held
};

// The thread runs on a raw pointer to the server, so it has to be joined before the Listener is
// destroyed; stop() does this before it clears the list.
struct Listener {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
};

}  // namespace

struct FakeSite::State {
    mutable std::mutex mu;
    // Wakes both sleepers in waitFor() and held requests in handle(). Each waits with a predicate,
    // so a wake-up meant for the other does no harm.
    std::condition_variable wake;
    bool stopping = false;
    bool byHost = false;
    bool closeEveryConnection = false;
    std::vector<Listener> listeners;
    std::vector<HostInfo> hosts;

    int hitsPerPage = 3;
    int resultPages = 1;
    int defaultChapters = 5;
    int paragraphs = 6;
    // Two steps lead to a book: site and name give the id, the id gives the data. Ids are unique
    // across the sites, since they share the one books table.
    std::map<std::pair<int, QString>, int> bookIds;
    std::map<int, BookInfo> books;
    // Read only when a book is first registered; a later change does not reach a book already in
    // the table.
    std::map<QString, int> slowBooks;

    std::map<std::string, KnobEntry> pathKnobs;
    std::map<PageKind, KnobEntry> kindKnobs;
    std::map<std::pair<QString, PageKind>, KnobEntry> siteKnobs;  // by catalogue key

    std::map<std::string, int> pathCount;
    std::map<PageKind, int> kindCount;
    int total = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    // Keyed by the Host header exactly as sent, port and letter case included, so a query by host
    // must use the same spelling.
    std::map<std::string, int> hostInFlight;
    std::map<std::string, int> hostMax;
    std::map<PageKind, int> kindInFlight;
    std::map<PageKind, int> kindMax;
    std::map<std::pair<std::string, PageKind>, int> hostKindInFlight;
    std::map<std::pair<std::string, PageKind>, int> hostKindMax;
    int heldArrived = 0;
    int heldTogether = 0;
    std::vector<RecordedRequest> recorded;
    SiteLimits limits;

    // Sleeps that end early when the server stops, so that stop() never waits out a stall.
    bool waitFor(int ms) {
        // True means the time has passed, false that the server is stopping. A wait of zero or
        // less returns true without looking at the stop flag.
        if (ms <= 0)
            return true;
        // Takes mu itself, so the caller must not hold it; wait_for() releases it during the
        // sleep, and other requests go on.
        std::unique_lock lock(mu);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    // The pointer leads into hosts, which only the constructor fills; that is why handle() can go
    // on using it after it has let go of mu.
    const HostInfo* hostInfo(const QString& host) const {
        for (const HostInfo& h : hosts)
            if (h.host == host)
                return &h;
        return nullptr;
    }
    const HostInfo* hostOnPort(int port) const {
        for (const HostInfo& h : hosts)
            if (h.port == port)
                return &h;
        return nullptr;
    }
    // Book pages live on the chapter rule's base host if it has one, otherwise on the host of the
    // search address.
    QString bookHost(Site site) const {
        const auto* rule = tomeloom::builtinCrawlSource().find(siteKey(site));
        if (!rule->s_base_url.isEmpty())
            return hostOf(rule->s_base_url);
        return hostOf(tomeloom::builtinNovelSource().find(siteKey(site))->re_url);
    }
    // Does not lock, because callers such as indexUrl() already hold mu and std::mutex cannot be
    // taken twice by one thread. An unknown host gives an empty string. By host name no port is
    // added, so those addresses use the scheme's default port.
    QString originOf(const QString& host) const {
        const HostInfo* h = hostInfo(host);
        if (!h)
            return {};
        if (byHost)
            return h->scheme + QStringLiteral("://") + host;
        return QStringLiteral("http://127.0.0.1:%1").arg(h->port);
    }

    // Caller holds mu.
    BookInfo& book(Site site, const QString& name) {
        auto key = std::make_pair(static_cast<int>(site), name);
        auto it = bookIds.find(key);
        if (it != bookIds.end())
            return books[it->second];
        BookInfo b;
        // The id follows from the site and the name alone, so a second model of the sites (the
        // end-to-end run keeps one beside the server process) names every book alike, whatever
        // order the searches came in.
        const QByteArray seed = QCryptographicHash::hash(
            QByteArray::number(static_cast<int>(site)) + '|' + name.toUtf8(),
            QCryptographicHash::Md5);
        // The first four digest bytes, read big-endian so that every machine agrees, give an id
        // from 1000 to 900999. A value of 900001, for instance, leaves 1 and gives 1001.
        b.id = 1000 + static_cast<int>(qFromBigEndian<quint32>(seed.constData()) % 900000);
        // Two names can land on the same id; without the step to the next free one, the later book
        // would overwrite the earlier in books.
        while (books.count(b.id))
            ++b.id;
        b.site = site;
        b.name = name;
        // The author depends on the name alone, so a title has the same author on every site. The
        // unsigned cast matters: where char is signed, a byte of 0xFF would be -1 and index before
        // the array.
        const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
        b.author = u(kAuthors[static_cast<unsigned char>(digest[0]) % 8]);
        b.chapters = defaultChapters;
        b.paragraphs = paragraphs;
        if (auto slow = slowBooks.find(name); slow != slowBooks.end())
            b.chapterLatencyMs = slow->second;
        bookIds[key] = b.id;
        // The reference points into a std::map and stays valid as more books are added; addBook()
        // changes the stored book through it.
        return books[b.id] = b;
    }

    // The books a result page lists. Caller holds mu.
    std::vector<BookInfo> hits(Site site, const QString& keyword, int page) {
        // A site for which sitePages() is false has a single result page, whatever resultPages
        // says.
        const int lastPage = sitePages(site) ? resultPages : 1;
        std::vector<BookInfo> out;
        if (keyword.trimmed().isEmpty() || keyword.contains(QStringLiteral("无结果")) || page < 1 ||
            page > lastPage)
            return out;
        // Hits are numbered across pages. With 3 per page, page 2 covers i = 3 to 5 and takes
        // suffixes 2 to 4. Number 0 is the bare keyword, so page 1 starts with the book named
        // exactly as searched.
        for (int i = (page - 1) * hitsPerPage; i < page * hitsPerPage; ++i) {
            QString name = keyword;
            if (i > 0)
                name += u(kSuffixes[(i - 1) % 12]);
            // The twelve suffixes are used up at i = 12. From 13 on they repeat, and the number
            // keeps the names apart: 13 takes suffix 0 again, followed by "13".
            if (i > 12)
                name += QString::number(i);
            // book() registers a name it has not met, so listing a hit is also what makes its
            // index and chapters available.
            out.push_back(book(site, name));
        }
        return out;
    }
};

namespace {

using StatePtr = std::shared_ptr<FakeSite::State>;

// Releases the request's place among those in flight when the answer has gone out.
struct InFlight {
    // Shares ownership of the state, so the place can still be given back if an answer outlives
    // the FakeSite object.
    StatePtr st;
    std::string host;
    PageKind kind;
    // Locks mu, so the last reference to a token must not be dropped by code that holds it. In
    // handle() the token is declared outside the locked blocks for that reason.
    ~InFlight() {
        std::lock_guard lock(st->mu);
        --st->inFlight;
        --st->hostInFlight[host];
        --st->kindInFlight[kind];
        --st->hostKindInFlight[{host, kind}];
    }
};

// The caller holds mu, as the counts change here. Just one entry applies, the most specific: path,
// then site and kind, then kind. Entries are not merged, and one whose faults are used up still
// hides the broader ones.
std::optional<Knobs> activeKnobs(FakeSite::State& st, const std::string& path, PageKind kind,
                                 const QString& site) {
    KnobEntry* entry = nullptr;
    if (auto it = st.pathKnobs.find(path); it != st.pathKnobs.end())
        entry = &it->second;
    else if (auto bySite = st.siteKnobs.find({site, kind}); bySite != st.siteKnobs.end())
        entry = &bySite->second;
    else if (auto k = st.kindKnobs.find(kind); k != st.kindKnobs.end())
        entry = &k->second;
    if (!entry)
        return std::nullopt;
    // Counted here, as the request reads its knobs: a test can switch a fault on for the later
    // requests of a path without waiting for the first ones to have read theirs.
    if (entry->seen++ < entry->knobs.afterRequests)
        return std::nullopt;
    // A copy, so that a used-up fault is switched off for this request while the entry keeps its
    // settings. With statusTimes 2, the requests that find used at 0 and 1 get the status; the
    // third finds 2 and gets the page.
    Knobs knobs = entry->knobs;
    // A status given a number of times answers that many requests, then the page comes back.
    if (knobs.status != 0 && knobs.statusTimes >= 0 && entry->used++ >= knobs.statusTimes)
        knobs.status = 0;
    // The short-circuit keeps the count still while the knob is off or its limit is -1, which
    // means without end. The same holds for the holds and overrides below.
    if (knobs.resetMidBody && knobs.resetTimes >= 0 && entry->resets++ >= knobs.resetTimes)
        knobs.resetMidBody = false;
    if (knobs.holdUntilTogether > 0 && knobs.holdTimes >= 0 && entry->held++ >= knobs.holdTimes)
        knobs.holdUntilTogether = 0;
    if (knobs.overrideBody && knobs.overrideTimes >= 0 &&
        entry->overridden++ >= knobs.overrideTimes)
        knobs.overrideBody = false;
    return knobs;
}

// The fixed seed makes the same 4096 bytes on each call, so a failing run can be repeated.
QByteArray garbageBytes() {
    std::mt19937 rng(20240501);
    QByteArray out(4096, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

// Works in a fixed order: classify and count, read knobs and limits, refuse, hold or delay, choose
// the status and page, alter the body, send. The tls flag only decides the scheme of the links in
// the pages.
void handle(const StatePtr& st, bool tls, const httplib::Request& req, httplib::Response& res) {
    const std::string hostHeader = req.get_header_value("Host");
    const QString path = QString::fromStdString(req.path);
    const HostInfo* host = nullptr;
    PageKind kind = PageKind::Other;
    // Has a value whenever kind is Index or Chapter; the book branch below dereferences it on that
    // ground.
    std::optional<BookPath> bookPath;
    {
        std::lock_guard lock(st->mu);
        if (st->byHost) {
            // Host names ignore letter case, and the header may carry a port: "Name:8080" is
            // looked up as "name".
            QString name = QString::fromStdString(hostHeader).toLower();
            name = name.left(name.lastIndexOf(QLatin1Char(':')) > 0
                                 ? name.lastIndexOf(QLatin1Char(':'))
                                 : name.size());
            host = st->hostInfo(name);
        } else {
            // In port mode every client sends the loopback address as host, so the listener's own
            // port is what tells the sites apart.
            host = st->hostOnPort(req.local_port);
        }
        // An unknown host keeps kind at Other and, unless a knob or limit steps in, ends in the
        // 404 at the bottom.
        if (host) {
            if (path == searchPath(host->site))
                kind = PageKind::Search;
            else if ((bookPath = parseBookPath(host->site, path)))
                kind = bookPath->chapter ? PageKind::Chapter : PageKind::Index;
        }
        ++st->total;
        ++st->pathCount[req.path];
        ++st->kindCount[kind];
        // The increment comes before the comparison, so a request counts itself: with 3 running
        // and a maximum of 3, this one makes both 4. Counting before the knobs are read means
        // refused and held requests are included.
        st->maxInFlight = std::max(st->maxInFlight, ++st->inFlight);
        st->hostMax[hostHeader] = std::max(st->hostMax[hostHeader], ++st->hostInFlight[hostHeader]);
        st->kindMax[kind] = std::max(st->kindMax[kind], ++st->kindInFlight[kind]);
        st->hostKindMax[{hostHeader, kind}] = std::max(st->hostKindMax[{hostHeader, kind}],
                                                       ++st->hostKindInFlight[{hostHeader, kind}]);
        // The values follow the field order of RecordedRequest; the four strings after the method
        // would swap places silently if that order changed.
        st->recorded.push_back(
            {req.method, hostHeader, req.target, req.body, req.get_header_value("User-Agent"),
             req.get_header_value("Accept-Encoding"), std::chrono::steady_clock::now()});
    }
    // Built in place: a temporary copied into the pointer would release the place a second time.
    std::shared_ptr<InFlight> token(new InFlight{st, hostHeader, kind});

    std::optional<Knobs> knobs;
    SiteLimits::Answer limit;
    // A client of a site, as a site's limiter tells them apart.
    const std::string client = req.remote_addr + ' ' + hostHeader;
    {
        // Knobs and limits are settled under one lock, so simultaneous requests come in the same
        // order for both. The token already exists, so each early return below gives the request's
        // place back.
        std::lock_guard lock(st->mu);
        knobs = activeKnobs(*st, req.path, kind, host ? siteKey(host->site) : QString());
        limit =
            st->limits.answer(knobs ? &*knobs : nullptr, client, req.path,
                              std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    }
    const Knobs k = knobs.value_or(Knobs{});
    // Comes before the hold and the latency, so those knobs have no effect on a refused request.
    // The limiter has already been asked about it.
    if (k.refuse) {
        abortConnection(req.local_port, req.remote_port, true);
        return;
    }
    if (k.holdUntilTogether > 0) {
        std::unique_lock lock(st->mu);
        // The count grows until resetCounters() and is shared by all holds. With holdUntilTogether
        // 2, the first request waits, the second releases both, and a third finds 3 and goes
        // straight on.
        ++st->heldArrived;
        st->wake.notify_all();
        // On a time-out met is false: the request is still answered, but does not count as held
        // together.
        const bool met = st->wake.wait_for(lock, std::chrono::milliseconds(k.holdMs), [&] {
            return st->stopping || st->heldArrived >= k.holdUntilTogether;
        });
        if (st->stopping)
            return;
        if (met)
            ++st->heldTogether;
    }
    // mu is free again here, as waitFor() needs to take it; the latency therefore adds to the time
    // spent held.
    if (!st->waitFor(k.latencyMs))
        return;

    int status = 200;
    QByteArray body;
    QString type = QStringLiteral("text/html");
    if (host)
        type = contentType(host->site, kind == PageKind::Chapter);
    // Built from the Host header, so the links in a page lead back to the address the client
    // itself used.
    const QString origin = (tls ? QStringLiteral("https://") : QStringLiteral("http://")) +
                           QString::fromStdString(hostHeader);
    // The order of the branches is the order of precedence: a limit's refusal, then the status
    // knob, then a redirect, then the real page.
    if (limit.status != 0) {
        status = limit.status;
        body = errorPage(status);
        res.set_header("Retry-After", limit.retryAfter.toStdString());
        std::lock_guard lock(st->mu);
        // The clocks are read again because a hold or latency may have passed since answer(); the
        // wait the client is given starts when the refusal goes out.
        st->limits.sent(limit, client, std::chrono::steady_clock::now(),
                        std::chrono::system_clock::now());
    } else if (k.status != 0) {
        status = k.status;
        body = errorPage(status);
        // A 429 from a knob also names a wait of one second, and the limiter is told so that a
        // request coming back too early can be counted.
        if (status == 429) {
            res.set_header("Retry-After", "1");
            std::lock_guard lock(st->mu);
            st->limits.gaveRetryAfter(client, std::chrono::steady_clock::now(),
                                      std::chrono::seconds(1));
        }
    } else if (!k.redirectTo.isEmpty()) {
        status = 302;
        // For "loop" the target includes the query, so the client is sent to precisely the address
        // it asked for.
        res.set_header("Location",
                       k.redirectTo == QStringLiteral("loop") ? req.target : s(k.redirectTo));
        body = errorPage(status);
    } else if (kind == PageKind::Search) {
        const auto& rule = *tomeloom::builtinNovelSource().find(siteKey(host->site));
        // The library has already undone the percent-encoding, so these are the bytes in the
        // site's own encoding. A missing field gives an empty keyword and thus no hits.
        const std::string raw = req.get_param_value(s(rule.re_field).c_str());
        const QByteArray rawKeyword = QByteArray::fromStdString(raw);
        const QString keyword = rule.isByte ? QTextCodec::codecForName("GBK")->toUnicode(rawKeyword)
                                            : QString::fromUtf8(rawKeyword);
        const char* pageParam = host->site == Site::BiqugeBiz ? "p" : "page";
        // Text that is not a number becomes 0 through atoi, and hits() returns nothing for a page
        // below 1.
        const int page =
            req.has_param(pageParam) ? std::atoi(req.get_param_value(pageParam).c_str()) : 1;
        // Held to the end of the branch, because hits() reads and may add to the book table.
        std::lock_guard lock(st->mu);
        const int lastPage = sitePages(host->site) ? st->resultPages : 1;
        body = searchPage(host->site, keyword, rawKeyword, page, lastPage,
                          st->hits(host->site, keyword, page), origin);
    } else if (kind == PageKind::Index || kind == PageKind::Chapter) {
        BookInfo book;
        {
            std::lock_guard lock(st->mu);
            auto it = st->books.find(bookPath->id);
            // Ids are shared by all sites, so an id that belongs to another site counts as unknown
            // here. The copy lets the page be built without the lock.
            if (it != st->books.end() && it->second.site == host->site)
                book = it->second;
        }
        // An id of 0 means no book was found. For an index the chapter is 0, so the second test
        // matters only to chapter pages.
        if (book.id == 0 || bookPath->chapter > book.chapters) {
            status = 404;
            body = errorPage(status);
        } else if (kind == PageKind::Index) {
            body = indexPage(book, origin);
        } else {
            // A slow book's delay comes on top of latencyMs and falls only on chapters within the
            // book's range.
            if (!st->waitFor(book.chapterLatencyMs))
                return;
            if (std::optional<QByteArray> page =
                    chapterPage(book, bookPath->chapter, bookPath->part)) {
                body = *page;
            } else {
                status = 404;
                body = errorPage(status);
            }
        }
    } else if (host && path.startsWith(QLatin1String("/cover/"))) {
        // The cover of a book whose index names one. Sites call any image image/jpeg.
        BookInfo book;
        {
            std::lock_guard lock(st->mu);
            for (const auto& [id, known] : st->books)
                if (known.site == host->site && known.shape.ogDetails && coverPath(known) == path)
                    book = known;
        }
        status = book.id ? 200 : 404;
        body = book.id ? coverImage(book) : errorPage(status);
        if (book.id)
            type = QStringLiteral("image/jpeg");
    } else {
        status = 404;
        body = errorPage(status);
    }

    // From here on each step works on what the one before left: garbage replaces a throttle page,
    // which replaces a hand-made body, and only then come charset, padding and compression.
    if (k.overrideBody)
        body = k.body;
    if (limit.throttlePage) {
        body = throttlePageBody();
        type = QStringLiteral("text/html; charset=utf-8");
    }
    if (k.garbage) {
        body = garbageBytes();
        type = QStringLiteral("text/html");
    }
    // Changes the label in the header and in the page, not the bytes, so the declared charset can
    // contradict the real one.
    if (!k.declaredCharset.isEmpty()) {
        type = QStringLiteral("text/html; charset=") + k.declaredCharset;
        for (const char* declared : {"charset=utf-8", "charset=gbk"})
            body.replace(declared, "charset=" + k.declaredCharset.toLatin1());
    }
    // The 9 is the comment's own marks and spaces, 5 before and 4 after. A body of 100 bytes with
    // a wanted 1000 gets 891 fillers: 100 + 5 + 891 + 4 = 1000.
    if (k.hugeBodyBytes > body.size()) {
        // Padding inside a comment keeps the page a valid document of the wanted size.
        const qint64 pad = k.hugeBodyBytes - body.size() - 9;
        // When fewer than 9 bytes are wanted the filler is empty, and the page ends up a few bytes
        // over the size.
        body += "<!-- " + QByteArray(static_cast<int>(std::max<qint64>(pad, 0)), 'x') + " -->";
    }
    // Compression follows the padding, so hugeBodyBytes is the size after unpacking, not the size
    // sent.
    if (k.gzip || k.truncatedGzip) {
        body = gzipBytes(body);
        // The length announced later is that of the cut body, so the transfer itself is complete
        // and only the gzip stream ends early.
        if (k.truncatedGzip)
            body.truncate(body.size() / 2);
        res.set_header("Content-Encoding", "gzip");
    }
    if (k.emptyBody)
        body.clear();

    res.status = status;
    // An empty body skips the provider, so stall, drip and reset do not apply to it.
    if (body.isEmpty()) {
        res.set_content("", s(type).c_str());
        return;
    }
    // The provider runs after handle() has returned, and the library's std::function must be
    // copyable; a shared pointer gives all copies the same bytes.
    auto bytes = std::make_shared<QByteArray>(std::move(body));
    const int localPort = req.local_port;
    const int remotePort = req.remote_port;
    // The library calls this again with a growing offset until the whole length is sent; false
    // breaks the answer off. Capturing the token keeps the request in flight until the library
    // drops the provider.
    res.set_content_provider(static_cast<size_t>(bytes->size()), s(type),
                             [st, k, bytes, token, localPort, remotePort](size_t offset, size_t,
                                                                          httplib::DataSink& sink) {
                                 const size_t total = static_cast<size_t>(bytes->size());
                                 // The headers have promised the full length by now. With 1000
                                 // bytes, the pieces stop at 500 and the next call resets the
                                 // connection.
                                 if (k.resetMidBody && offset >= total / 2) {
                                     abortConnection(localPort, remotePort, true);
                                     return false;
                                 }
                                 size_t piece = 64 * 1024;
                                 if (k.dripBytes > 0)
                                     piece = static_cast<size_t>(k.dripBytes);
                                 // Sends at most 16 bytes before the stall, so the client has seen
                                 // the body begin; this also overrides the size of a first drip.
                                 if (k.stallMs > 0 && offset == 0)
                                     piece = std::min<size_t>(16, total);
                                 // The reset check above guarantees that offset is below half, so
                                 // this unsigned subtraction cannot wrap round.
                                 if (k.resetMidBody)
                                     piece = std::min(piece, total / 2 - offset);
                                 piece = std::min(piece, total - offset);
                                 if (piece > 0 && !sink.write(bytes->constData() + offset, piece))
                                     return false;
                                 if (k.stallMs > 0 && offset == 0 && !st->waitFor(k.stallMs))
                                     return false;
                                 // The pause follows each piece, the last included. Ten bytes in
                                 // drips of 4 go out as 4, 4 and 2, with three pauses.
                                 if (k.dripBytes > 0 && !st->waitFor(k.dripDelayMs))
                                     return false;
                                 return true;
                             });
}

// Has to run before the bind, as the socket options apply when the socket is created. The
// listening pointer is written at that moment, so the caller's variable must still be alive then.
void configure(httplib::Server& server, const StatePtr& st, bool tls, int* listening) {
    server.new_task_queue = [] { return new ThreadPerConnection(); };
    // Headers and body go out in separate writes; without this, Nagle's algorithm and the
    // client's delayed ACK add 40 ms to every answer.
    server.set_tcp_nodelay(true);
    server.set_socket_options([listening](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
                     sizeof(yes));
        *listening = sock;
    });
    // A count of one makes the library answer "Connection: close" and end the connection
    // after the answer; a header set by the handler alone would keep the connection open.
    server.set_keep_alive_max_count(st->closeEveryConnection ? 1 : 1000);
    server.set_payload_max_length(16 * 1024 * 1024);
    // Each handler holds its own reference to the state, so the state lasts as long as the server
    // does.
    auto handler = [st, tls](const httplib::Request& req, httplib::Response& res) {
        handle(st, tls, req, res);
    };
    // Matches every path, so that unknown ones are counted and recorded too instead of being
    // answered by the library.
    server.Get(".*", handler);
    server.Post(".*", handler);
}

// The library listens with a backlog of 5: a burst of connections overflows it and the dropped
// SYNs come back only after a one-second retransmission. Listening again raises the backlog.
void raiseBacklog(int listening) {
    // Stays -1 if the socket options callback has not run, and then there is nothing to raise.
    if (listening >= 0)
        ::listen(listening, 128);
}

// The library's stop() does nothing to a server whose thread has not yet begun to listen; that
// thread would then wait in accept() for good, and so would the stop() that joins it.
void waitUntilListening(const httplib::Server& server) {
    while (!server.is_running())
        std::this_thread::yield();
}

}  // namespace

FakeSite::FakeSite() : state_(std::make_shared<State>()) {
    // Every host the catalogue names, with the site it belongs to.
    for (const auto& [key, rule] : tomeloom::builtinNovelSource()) {
        // Each catalogue key must be known to siteFromKey(), as the result is dereferenced
        // unchecked.
        const Site site = *siteFromKey(key);
        // A host is entered once, under the first site that names it; a second entry would get a
        // listener that hostInfo() never finds.
        auto add = [&](const QString& url) {
            if (url.isEmpty() || state_->hostInfo(hostOf(url)))
                return;
            state_->hosts.push_back({hostOf(url), schemeOf(url), site, 0});
        };
        add(rule.re_url);
        add(tomeloom::builtinCrawlSource().find(key)->s_base_url);
    }
}

// Destroying a std::thread that is still joinable ends the process, so the listeners have to be
// stopped here even if the test did not do it.
FakeSite::~FakeSite() {
    stop();
}

void FakeSite::start() {
    state_->byHost = false;
    for (HostInfo& h : state_->hosts) {
        Listener l;
        l.server = std::make_unique<httplib::Server>();
        int listening = -1;
        configure(*l.server, state_, false, &listening);
        // The system picks a free port. It is stored before the thread starts, so the first
        // request can already be matched to its site.
        h.port = l.server->bind_to_any_port("127.0.0.1");
        if (h.port <= 0)
            throw std::runtime_error("fake site: cannot listen on 127.0.0.1");
        raiseBacklog(listening);
        // The Listener is moved into the vector below, but the server it owns stays where it is,
        // so the thread's pointer remains good.
        httplib::Server* server = l.server.get();
        l.thread = std::thread([server] { server->listen_after_bind(); });
        waitUntilListening(*server);
        state_->listeners.push_back(std::move(l));
    }
}

void FakeSite::startByHost(const std::string& bindAddress, int httpPort, int httpsPort,
                           const std::string& certPath, const std::string& keyPath) {
    state_->byHost = true;
    // Takes the base type, so the plain and the TLS server go through the same steps: configure,
    // bind, raise the backlog, run.
    auto launch = [&](std::unique_ptr<httplib::Server> server, int port, bool tls) {
        int listening = -1;
        configure(*server, state_, tls, &listening);
        if (!server->bind_to_port(bindAddress.c_str(), port))
            throw std::runtime_error("fake site: cannot listen on " + bindAddress + ":" +
                                     std::to_string(port));
        raiseBacklog(listening);
        Listener l;
        l.server = std::move(server);
        httplib::Server* raw = l.server.get();
        l.thread = std::thread([raw] { raw->listen_after_bind(); });
        waitUntilListening(*raw);
        state_->listeners.push_back(std::move(l));
    };
    if (httpPort > 0)
        launch(std::make_unique<httplib::Server>(), httpPort, false);
    if (httpsPort > 0) {
        auto tls = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("fake site: cannot load the certificate or key");
        launch(std::move(tls), httpsPort, true);
    }
}

void FakeSite::setCloseEveryConnection(bool close) {
    state_->closeEveryConnection = close;
}

// The flag is set under mu so that a request about to sleep cannot miss it. Sleepers must wake
// first, or the joins would wait out their stalls.
void FakeSite::stop() {
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // All servers are told to stop before the first join, so they wind down side by side.
    for (Listener& l : state_->listeners)
        l.server->stop();
    for (Listener& l : state_->listeners)
        if (l.thread.joinable())
            l.thread.join();
    state_->listeners.clear();
    // Clearing the flag lets the same object be started again; books, knobs and counters are kept.
    std::lock_guard lock(state_->mu);
    state_->stopping = false;
}

tomeloom::SearchRule FakeSite::searchRule(const QString& site) const {
    tomeloom::SearchRule r = *tomeloom::builtinNovelSource().find(site);
    for (QString* url : {&r.re_url, &r.base_url}) {
        if (url->isEmpty())
            continue;
        const QString host = hostOf(*url);
        // Only scheme and host change; the path and query of the rule stay. An empty address is
        // left empty.
        url->replace(schemeOf(*url) + QStringLiteral("://") + host, origin(host));
    }
    return r;
}

tomeloom::ChapterRule FakeSite::chapterRule(const QString& site) const {
    tomeloom::ChapterRule r = *tomeloom::builtinCrawlSource().find(site);
    // The base is replaced whole by the served origin, so unlike in searchRule() no path is
    // carried over.
    if (!r.s_base_url.isEmpty())
        r.s_base_url = origin(hostOf(r.s_base_url));
    return r;
}

tomeloom::SearchRuleTable FakeSite::searchRules() const {
    std::vector<tomeloom::SearchRuleTable::Row> rows;
    for (const QString& key : tomeloom::builtinNovelSource().keys())
        rows.emplace_back(key, searchRule(key));
    return tomeloom::SearchRuleTable(std::move(rows));
}

tomeloom::ChapterRuleTable FakeSite::chapterRules() const {
    std::vector<tomeloom::ChapterRuleTable::Row> rows;
    for (const QString& key : tomeloom::builtinCrawlSource().keys())
        rows.emplace_back(key, chapterRule(key));
    return tomeloom::ChapterRuleTable(std::move(rows));
}

// Takes mu, so code that already holds it has to call State::originOf() instead.
QString FakeSite::origin(const QString& realHost) const {
    std::lock_guard lock(state_->mu);
    return state_->originOf(realHost);
}

void FakeSite::setHitsPerPage(int hits) {
    std::lock_guard lock(state_->mu);
    state_->hitsPerPage = hits;
}
void FakeSite::setResultPages(int pages) {
    std::lock_guard lock(state_->mu);
    state_->resultPages = pages;
}
// Copied into a book when it is first registered, as is the paragraph count, so both should be set
// before the first search; books already known keep theirs.
void FakeSite::setDefaultChapters(int n) {
    std::lock_guard lock(state_->mu);
    state_->defaultChapters = n;
}
void FakeSite::setParagraphs(int n) {
    std::lock_guard lock(state_->mu);
    state_->paragraphs = n;
}
void FakeSite::setSlowBook(const QString& name, int chapterLatencyMs) {
    std::lock_guard lock(state_->mu);
    state_->slowBooks[name] = chapterLatencyMs;
}

// A snapshot: a later addBook() of the same name does not change the chapter count in a Book
// handed out earlier.
static Book publicBook(const BookInfo& b) {
    return Book{siteKey(b.site), b.name, b.author, b.id, b.chapters};
}

Book FakeSite::addBook(const QString& site, const QString& name, int chapters,
                       std::set<int> scriptChapters, int chapterLatencyMs) {
    std::lock_guard lock(state_->mu);
    // A site and name already known keep their id and get the new settings. The latency is
    // overwritten too, so the default of 0 cancels one from setSlowBook().
    BookInfo& b = state_->book(*siteFromKey(site), name);
    b.chapters = chapters;
    b.scriptChapters = std::move(scriptChapters);
    b.chapterLatencyMs = chapterLatencyMs;
    return publicBook(b);
}

Book FakeSite::addBook(const QString& site, const QString& name, int chapters,
                       const PageShape& shape) {
    std::lock_guard lock(state_->mu);
    // This overload leaves the script chapters and latency of a known book as they were.
    BookInfo& b = state_->book(*siteFromKey(site), name);
    b.chapters = chapters;
    b.shape = shape;
    return publicBook(b);
}

std::vector<Hit> FakeSite::expectedHits(const QString& site, const QString& keyword, int page) {
    std::vector<BookInfo> books;
    {
        std::lock_guard lock(state_->mu);
        // The same function the search page uses, so the expected hits match the served ones, and
        // asking first registers the books just as a search would.
        books = state_->hits(*siteFromKey(site), keyword, page);
    }
    std::vector<Hit> out;
    for (const BookInfo& b : books) {
        const bool noTime = b.site == Site::Dingdian;
        // Built after the lock is released, because indexUrl() takes mu itself and would otherwise
        // deadlock. The latest chapter is the book's last one, and Dingdian hits show "--" for the
        // time.
        out.push_back({b.name, indexUrl(publicBook(b)), b.author,
                       fakesite::chapterTitle(b, b.chapters),
                       noTime ? QStringLiteral("--") : updateTime(b)});
    }
    return out;
}

namespace {
// The caller holds mu. Looks up by id alone and returns a copy; a Book from another FakeSite
// throws until this one has registered it.
BookInfo infoOf(const FakeSite::State& st, const Book& book) {
    auto it = st.books.find(book.id);
    if (it == st.books.end())
        throw std::invalid_argument("fake site: unknown book");
    return it->second;
}
}  // namespace

QString FakeSite::indexUrl(const Book& book) const {
    std::lock_guard lock(state_->mu);
    const BookInfo b = infoOf(*state_, book);
    return state_->originOf(state_->bookHost(b.site)) + indexPath(b);
}

QString FakeSite::chapterUrl(const Book& book, int n) const {
    std::lock_guard lock(state_->mu);
    const BookInfo b = infoOf(*state_, book);
    return state_->originOf(state_->bookHost(b.site)) + chapterPath(b, n);
}

QString FakeSite::chapterTitle(const Book& book, int n) const {
    std::lock_guard lock(state_->mu);
    // The qualifier is needed, as the member function of the same name hides the free one.
    return fakesite::chapterTitle(infoOf(*state_, book), n);
}

QString FakeSite::expectedChapterText(const Book& book, int n) const {
    std::lock_guard lock(state_->mu);
    const BookInfo b = infoOf(*state_, book);
    return cleanedChapterText(b, n);
}

QByteArray FakeSite::expectedNovelFile(const Book& book) const {
    // Gathered in a block of its own, since chapterTitle() and expectedChapterText() below each
    // take mu again.
    std::set<int> loading;
    {
        std::lock_guard lock(state_->mu);
        const BookInfo& info = infoOf(*state_, book);
        loading = info.shape.loadingChapters;
        // A page with no text for a reader is no chapter either.
        loading.insert(info.scriptChapters.begin(), info.scriptChapters.end());
    }
    QString text;
    for (int n = 1; n <= book.chapters; ++n)
        if (!loading.count(n))
            text += QLatin1Char('\n') + chapterTitle(book, n) + QLatin1Char('\n') +
                    expectedChapterText(book, n) + QLatin1Char('\n');
    // Line ends are converted once at the end, so the texts must hold bare line feeds. Title T and
    // text X become CR LF, T, CR LF, X, CR LF, which leaves an empty line between chapters.
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
}

void FakeSite::setKnobs(const std::string& path, const Knobs& knobs) {
    std::lock_guard lock(state_->mu);
    // The key is compared whole with the request's path, and the fresh entry sets every count back
    // to zero.
    state_->pathKnobs[path] = {knobs, 0};
}
void FakeSite::setKnobs(PageKind kind, const Knobs& knobs) {
    std::lock_guard lock(state_->mu);
    state_->kindKnobs[kind] = {knobs, 0};
}
void FakeSite::setKnobs(const QString& site, PageKind kind, const Knobs& knobs) {
    std::lock_guard lock(state_->mu);
    state_->siteKnobs[{site, kind}] = {knobs, 0};
}
// A request that has already read its knobs works on its own copy and finishes with them.
void FakeSite::clearKnobs() {
    std::lock_guard lock(state_->mu);
    state_->pathKnobs.clear();
    state_->kindKnobs.clear();
    state_->siteKnobs.clear();
}

int FakeSite::requestCount(const std::string& path) const {
    std::lock_guard lock(state_->mu);
    // find() rather than [], which would add an entry for a path never requested and is not
    // allowed in a const method.
    auto it = state_->pathCount.find(path);
    return it == state_->pathCount.end() ? 0 : it->second;
}
int FakeSite::requestCount(PageKind kind) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->kindCount.find(kind);
    return it == state_->kindCount.end() ? 0 : it->second;
}
int FakeSite::totalRequests() const {
    std::lock_guard lock(state_->mu);
    return state_->total;
}
int FakeSite::maxInFlight() const {
    std::lock_guard lock(state_->mu);
    return state_->maxInFlight;
}
int FakeSite::maxInFlight(const std::string& host) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->hostMax.find(host);
    return it == state_->hostMax.end() ? 0 : it->second;
}
int FakeSite::maxInFlight(PageKind kind) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->kindMax.find(kind);
    return it == state_->kindMax.end() ? 0 : it->second;
}
int FakeSite::maxInFlight(const std::string& host, PageKind kind) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->hostKindMax.find({host, kind});
    return it == state_->hostKindMax.end() ? 0 : it->second;
}
int FakeSite::heldTogether() const {
    std::lock_guard lock(state_->mu);
    return state_->heldTogether;
}
std::vector<RecordedRequest> FakeSite::requests() const {
    std::lock_guard lock(state_->mu);
    return state_->recorded;
}
LimitCounts FakeSite::limitCounts() const {
    std::lock_guard lock(state_->mu);
    return state_->limits.counts();
}
void FakeSite::resetCounters() {
    std::lock_guard lock(state_->mu);
    state_->limits.reset();
    state_->pathCount.clear();
    state_->kindCount.clear();
    state_->total = 0;
    // Requests still running count towards the new maximum, so it starts from their number. The
    // in-flight counts themselves must stay: with 2 running, zeroing them would leave -2 once both
    // had ended. Knob counts are not touched here.
    state_->maxInFlight = state_->inFlight;
    state_->hostMax = state_->hostInFlight;
    state_->kindMax = state_->kindInFlight;
    state_->hostKindMax = state_->hostKindInFlight;
    state_->heldArrived = 0;
    state_->heldTogether = 0;
    state_->recorded.clear();
}

}  // namespace fakesite
