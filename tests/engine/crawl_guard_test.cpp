// Where a crawl refuses to go, and what its log says about the pages it read.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCodec>
#include <atomic>
#include <map>
#include <mutex>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/crawl_engine.h"
#include "engine/response.h"
#include "tests/testing/local_server.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::LocalServer;

namespace {

// Gives the engine a prepared list of requests. startRequests() moves the list out, so one object
// serves one crawl: a second call would return an empty vector.
class StartSpider : public Spider {
public:
    explicit StartSpider(std::vector<Request> start) : start_(std::move(start)) {}
    QString name() const override { return QStringLiteral("guard"); }
    std::vector<Request> startRequests() override { return std::move(start_); }

private:
    std::vector<Request> start_;
};

// Crawls the given requests with a crawl log in the current folder and returns its lines.
QStringList crawlAndReadLog(std::vector<Request> start, EngineSettings settings = {}) {
    settings.downloadTimeout = std::chrono::seconds(5);
    // The name is relative, so a caller needs a TempCurrentDir that outlives this call; otherwise
    // the log lands in whatever folder the tests run from.
    settings.logFile = QStringLiteral("crawl.log");
    StartSpider spider(std::move(start));
    CrawlEngine engine(settings);
    engine.crawl(spider);
    // Records are split at CR LF alone, so a bare line feed inside a record stays in its line,
    // where the one-line test looks for it.
    return QString::fromUtf8(testing_support::readFile(QStringLiteral("crawl.log")))
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

bool anyLineHas(const QStringList& lines, const QString& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(text); });
}

// A certificate for 127.0.0.1 that the crawl is told to trust; nothing when openssl is missing.
struct TestCertificate {
    // Members are initialised in declaration order: the folder must come before the two paths, and
    // the paths before the command that uses them. The files go when this object does, so it has
    // to outlive the crawl.
    QTemporaryDir dir;
    QString cert = dir.filePath(QStringLiteral("cert.pem"));
    QString key = dir.filePath(QStringLiteral("key.pem"));
    // execute() waits for openssl and returns its exit code, or a negative number when it could
    // not start, so a missing program and a rejected option both leave this false. -nodes writes
    // the key without a passphrase, so the server can load it unattended. The subjectAltName entry
    // is an IP because the crawl asks for the host by address.
    bool made = QProcess::execute(
                    QStringLiteral("openssl"),
                    {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                     QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                     QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                     QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert}) == 0;
};

}  // namespace

TEST(CrawlGuard, RequestsThatRefuseLocalAddressesNeverReachThem) {
    LocalServer server;
    std::atomic<int> hits{0};
    server.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("page", "text/html");
    });
    server.start();

    testing_support::TempCurrentDir dir;
    std::map<QString, int> delivered;
    // Both addresses lead to the same handler, so the flag alone decides the outcome. The callback
    // copies url because it runs later, inside the crawl.
    const auto request = [&](const QString& url, bool refuse) {
        Request r = Request::get(
            url, [&delivered, url](const Response&, SpiderOutput&) { ++delivered[url]; });
        r.refuse_private_addresses = refuse;
        return r;
    };
    const QString refused = server.url(QStringLiteral("/refused"));
    const QString allowed = server.url(QStringLiteral("/allowed"));
    std::vector<Request> start;
    start.push_back(request(refused, true));
    start.push_back(request(allowed, false));
    const QStringList log = crawlAndReadLog(std::move(start));

    EXPECT_EQ(hits.load(), 1);
    EXPECT_EQ(delivered[allowed], 1);
    // count() looks without inserting; [] would create the very entry that has to be absent.
    EXPECT_EQ(delivered.count(refused), 0u);
    // Refused once and for all: no retry of something that would be refused again.
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("WARNING: Refused <GET ") + refused +
                                    QStringLiteral(">: refused the local or private address "
                                                   "127.0.0.1")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(anyLineHas(log, QStringLiteral("Retrying")));
}

TEST(CrawlGuard, NeverFollowsARedirectFromHttpsToHttp) {
    TestCertificate certificate;
    if (!certificate.made)
        GTEST_SKIP() << "openssl cannot make a test certificate here";

    httplib::SSLServer tls(certificate.cert.toUtf8().constData(),
                           certificate.key.toUtf8().constData());
    ASSERT_TRUE(tls.is_valid());
    // The port is bound first because the origin string used by the redirects contains it. Serving
    // starts later, with listen_after_bind().
    const int tlsPort = tls.bind_to_any_port("127.0.0.1");
    const std::string tlsOrigin = "https://127.0.0.1:" + std::to_string(tlsPort);

    LocalServer plain;
    // Filled in once the plain server has its port. The /down handler holds it by reference and
    // reads it when a request comes, which is after the assignment.
    std::string plainOrigin;
    std::atomic<int> plainHits{0};
    // Up to https from plain http is fine; down again is not.
    plain.server.Get("/up", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(tlsOrigin + "/down");
    });
    // Handlers are tried in the order they were added, so /up is taken by the one above and does
    // not count here.
    plain.server.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
        ++plainHits;
        res.set_content("plain", "text/html");
    });
    plain.start();
    plainOrigin = "http://127.0.0.1:" + std::to_string(plain.port());

    tls.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plainOrigin + "/taken");
    });
    tls.Get("/across", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(tlsOrigin + "/arrived");
    });
    tls.Get("/arrived", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/html");
    });
    // listen_after_bind() blocks until stop(), so it needs its own thread. The loop below waits
    // until the server runs, so that neither the crawl nor stop() comes too early.
    std::thread tlsThread([&] { tls.listen_after_bind(); });
    while (!tls.is_running())
        std::this_thread::yield();

    testing_support::TempCurrentDir dir;
    std::map<QString, QByteArray> bodies;
    std::vector<Request> start;
    const QString down = QString::fromStdString(tlsOrigin + "/down");
    const QString across = QString::fromStdString(tlsOrigin + "/across");
    const QString up = QString::fromStdString(plainOrigin + "/up");
    // The first drops from https to http at once, the second stays on https, and the third climbs
    // to https and is sent down again by its second redirect.
    for (const QString& url : {down, across, up})
        start.push_back(Request::get(
            url, [&bodies, url](const Response& r, SpiderOutput&) { bodies[url] = r.body(); }));
    EngineSettings settings;
    // The certificate is self-signed, so the same file serves as the authority it is checked
    // against.
    settings.caCertificates = certificate.cert;
    const QStringList log = crawlAndReadLog(std::move(start), settings);
    // This must come before join(): it ends listen_after_bind(), which the thread would otherwise
    // not leave.
    tls.stop();
    tlsThread.join();

    EXPECT_EQ(bodies.count(down), 0u);
    EXPECT_EQ(bodies.count(up), 0u);
    EXPECT_EQ(bodies[across], QByteArray("secure"));
    // The plain server answered /up and saw nothing that came down from https.
    EXPECT_EQ(plainHits.load(), 0);
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("WARNING: Refused <GET ") + down +
                                    QStringLiteral(">: refused a redirect from https to http: ") +
                                    QString::fromStdString(plainOrigin + "/taken")))
        << log.join(QLatin1Char('\n')).toStdString();
    // The record names the address first asked for, /up, although the refused step started from
    // /down on the https server.
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("WARNING: Refused <GET ") + up));
}

// Runs inside a network namespace of its own, where TOMELOOM_TEST_PUBLIC_ADDRESS is a public
// address of the loopback device: a server on the internet, as far as the crawl can tell.
TEST(CrawlGuard, InsideANamespaceAPublicAddressCannotLeadInward) {
    const QByteArray publicAddress = qgetenv("TOMELOOM_TEST_PUBLIC_ADDRESS");
    if (publicAddress.isEmpty())
        GTEST_SKIP() << "run by CrawlGuard.APublicAddressCannotLeadInward";
    LocalServer server;
    std::mutex lock;
    std::map<std::string, int> hits;
    // /hop/<a>/<b>/...: a redirect to the next address of the list, the last one answers.
    server.server.Get(R"(/hop(/.*)?)", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard guard(lock);
            // One server answers under both addresses, so the Host header, with its address and
            // port, tells which one was asked.
            ++hits[req.get_header_value("Host") + req.path];
        }
        const std::string rest = req.matches[1];
        if (rest.size() <= 1) {
            res.set_content("inside", "text/html");
            return;
        }
        const auto slash = rest.find('/', 1);
        const std::string next =
            rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        const std::string after = slash == std::string::npos ? "" : rest.substr(slash);
        res.set_redirect("http://" + next + ":" + std::to_string(server.port()) + "/hop" + after);
    });
    server.start();

    const QString pub = QString::fromLatin1(publicAddress);
    const QString loop = QStringLiteral("127.0.0.1");
    struct Case {
        QStringList chain;  // the address asked for, then each redirect's
        bool delivered;
    };
    // What counts is a public address anywhere before a local one: the chain that starts on
    // loopback and passes a public hop may not come back either. Staying on loopback or going
    // outward is allowed.
    const Case cases[] = {
        {{pub}, true},  {{pub, loop}, false}, {{pub, pub, loop}, false}, {{loop, pub, loop}, false},
        {{loop}, true}, {{loop, loop}, true}, {{loop, pub}, true},
    };
    testing_support::TempCurrentDir dir;
    for (const Case& c : cases) {
        // The first address is the one asked, so the path lists the others. A chain of one asks
        // for plain /hop, not /hop/, so that its hit is counted under the same key as the end of a
        // longer chain.
        const QString path = QStringLiteral("/hop/") + c.chain.mid(1).join(QLatin1Char('/'));
        const QString url =
            server.url(c.chain.size() > 1 ? path : QStringLiteral("/hop"), c.chain.first());
        bool delivered = false;
        Request request = Request::get(
            url, [&delivered](const Response&, SpiderOutput&) { delivered = true; }, true);
        request.refuse_private_after_public = true;
        std::vector<Request> start;
        start.push_back(std::move(request));
        const QStringList log = crawlAndReadLog(std::move(start));
        const std::string described = c.chain.join(QStringLiteral(" -> ")).toStdString();
        EXPECT_EQ(delivered, c.delivered) << described;
        if (!c.delivered) {
            EXPECT_TRUE(anyLineHas(log, QStringLiteral("refused the local or private address")))
                << described;
        }
    }
    // The loopback end of a chain that passed a public hop was never asked.
    std::lock_guard guard(lock);
    // The chains {loop} and {loop, loop} each end at /hop on loopback, which makes two. {loop,
    // pub} ends on the public address, and each of the three refused chains would add one if its
    // last step were sent.
    const std::string loopHost = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(hits[loopHost + "/hop"], 2) << "only the chains that never left loopback end there";
}

TEST(CrawlGuard, APublicAddressCannotLeadInward) {
#ifdef _WIN32
    GTEST_SKIP() << "network namespaces are Linux's";
#else
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        GTEST_SKIP() << "needs root, unshare and ip for a network namespace";
    // This comes from a block reserved for documentation, so it stands for no real host.
    const QString address = QStringLiteral("198.51.100.7");
    QProcess inside;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOMELOOM_TEST_PUBLIC_ADDRESS"), address);
    inside.setProcessEnvironment(env);
    inside.setProcessChannelMode(QProcess::MergedChannels);
    // A new namespace starts with its loopback device down, so it is brought up and given the
    // address first; && stops at the first step that fails. The argument after the script becomes
    // $0, the path of this test binary, resolved beforehand because in the shell /proc/self/exe
    // would name the shell. exec replaces the shell, so the exit code is the inner test's.
    inside.start(QStringLiteral("unshare"),
                 {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("ip link set lo up && ip addr add %1/32 dev lo && exec \"$0\" "
                                 "--gtest_filter=CrawlGuard.InsideANamespaceAPublicAddressCannot"
                                 "LeadInward")
                      .arg(address),
                  QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()});
    ASSERT_TRUE(inside.waitForFinished(120000));
    const QString output = QString::fromUtf8(inside.readAll());
    // Even root may lack the right to make a namespace, as in many containers.
    if (output.contains(QStringLiteral("Operation not permitted")))
        GTEST_SKIP() << "no network namespace allowed here";
    EXPECT_EQ(inside.exitCode(), 0) << output.toStdString();
    // A skipped test exits with 0 too, so this line is what shows that the selected test really
    // ran.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
#endif
}

TEST(CrawlLogLines, EveryRecordIsOneLineWhateverTheAddressHolds) {
    LocalServer server;
    server.server.Get(R"(/.*)",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server.start();

    testing_support::TempCurrentDir dir;
    // The text after the line break has the shape of a genuine record, so a raw break in the log
    // would make it pass for one.
    const QString forged = server.url(
        QStringLiteral("/a%2F\r\n2024-01-01 00:00:00 [crawl] INFO: forged\u2028\u0085\tb"));
    std::vector<Request> start;
    start.push_back(Request::get(forged, {}));
    const QStringList log = crawlAndReadLog(std::move(start));

    // The forged text would match this pattern as a line of its own; the last check, which wants
    // it inside the address, rules that out.
    const QRegularExpression record(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[crawl\\] [A-Z]+: "));
    for (const QString& line : log) {
        EXPECT_TRUE(record.match(line).hasMatch()) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x2028)) || line.contains(QChar(0x85)) ||
                     line.contains(QLatin1Char('\t')) || line.contains(QLatin1Char('\n')))
            << line.toStdString();
    }
    // The %2F stays as it was instead of becoming %252F, and each control or separator character
    // appears as its percent-encoded UTF-8 bytes: U+2028 as %E2%80%A8, U+0085 as %C2%85.
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("/a%2F%0D%0A2024-01-01 00:00:00 [crawl] INFO: "
                                               "forged%E2%80%A8%C2%85%09b> (retried 0 times)")))
        << log.join(QLatin1Char('\n')).toStdString();
}

// The last progress line of a crawl far shorter than the report interval gives the rate of the
// time that passed, which the stats dump states too.
TEST(CrawlLogLines, TheLastProgressLineUsesTheTimeThatPassed) {
    LocalServer server;
    server.server.Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("page", "text/html");
    });
    server.start();

    testing_support::TempCurrentDir dir;
    std::vector<Request> start;
    for (int i = 0; i < 5; ++i)
        start.push_back(Request::get(server.url(QStringLiteral("/%1").arg(i)), {}));
    const QStringList log = crawlAndReadLog(std::move(start));

    const QRegularExpression progress(QStringLiteral("Crawled 5 pages \\(at (\\d+) pages/min\\)"));
    const QRegularExpression elapsed(QStringLiteral("'elapsed_time_seconds': ([0-9.]+)"));
    // -1 marks a value that was not found, as distinct from 0. The loop keeps the last match, so
    // the final progress line is the one judged.
    qint64 rate = -1;
    double seconds = -1;
    for (const QString& line : log) {
        if (const auto m = progress.match(line); m.hasMatch())
            rate = m.captured(1).toLongLong();
        if (const auto m = elapsed.match(line); m.hasMatch())
            seconds = m.captured(1).toDouble();
    }
    ASSERT_GE(rate, 0) << log.join(QLatin1Char('\n')).toStdString();
    // The 1 added to the rate below allows for its being cut to a whole number. With 0.1 seconds
    // elapsed the bound is 300 / 0.101, about 2970 pages a minute; a rate taken over a full minute
    // would read 5 and fail.
    ASSERT_GE(seconds, 0);
    // The line covers at most the whole crawl (the dump rounds to a millisecond), so its rate is
    // at least that of the whole crawl.
    EXPECT_GE(double(rate) + 1, 5 * 60 / (seconds + 0.001));
}

TEST(CrawlLogLines, APageReadInAnotherCharsetThanDeclaredSaysWhich) {
    const QString html = QStringLiteral(
        "<html><body><p>第一章 风起云涌，少年踏上了修行之路。</p>"
        "</body></html>");
    LocalServer server;
    server.server.Get("/utf16", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(html.toUtf8().toStdString(), "text/html; charset=utf-16");
    });
    server.start();

    testing_support::TempCurrentDir dir;
    // Stays empty if the callback never runs, which then fails the comparison below.
    std::optional<QString> text;
    std::vector<Request> start;
    const QString url = server.url(QStringLiteral("/utf16"));
    start.push_back(Request::get(url, [&](const Response& r, SpiderOutput&) {
        text = r.xpathFirst(QStringLiteral("//p/text()"));
    }));
    const QStringList log = crawlAndReadLog(std::move(start));

    EXPECT_EQ(text, QStringLiteral("第一章 风起云涌，少年踏上了修行之路。"));
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("WARNING: Decoded <GET ") + url +
                                    QStringLiteral("> as utf-8: as utf-16 it gave no readable "
                                                   "text")))
        << log.join(QLatin1Char('\n')).toStdString();
}

TEST(CrawlLogLines, WhatACallbackRefusedIsLoggedAsAWarning) {
    LocalServer server;
    server.server.Get("/index", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>index</p>", "text/html");
    });
    server.start();

    testing_support::TempCurrentDir dir;
    std::vector<Request> start;
    start.push_back(
        Request::get(server.url(QStringLiteral("/index")), [](const Response&, SpiderOutput& out) {
            // The warning is given before the throw, so it has to outlive a callback that ends in
            // an exception, and crawl() has to return normally.
            out.warn(QStringLiteral("Refused chapter 3 <GET x>"));
            throw std::runtime_error("and then broke");
        }));
    const QStringList log = crawlAndReadLog(std::move(start));
    // Said even when the callback failed afterwards.
    EXPECT_TRUE(anyLineHas(log, QStringLiteral("[crawl] WARNING: Refused chapter 3 <GET x>")))
        << log.join(QLatin1Char('\n')).toStdString();
}
