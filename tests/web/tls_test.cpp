// Certificates are checked: a server whose certificate nobody vouches for is not talked to, by any
// request of the program (they all go through the crawl engine).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <thread>

#include "engine/crawl_engine.h"

namespace tomeloom {
namespace {

TEST(EngineTls, SelfSignedCertificateCannotConnect) {
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    const int status = QProcess::execute(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
         QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
         QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
    // Covers a missing openssl too, since execute() then returns a negative status.
    if (status != 0)
        GTEST_SKIP() << "openssl cannot make a test certificate here";

    httplib::SSLServer tls(cert.toUtf8().constData(), key.toUtf8().constData());
    // Stops before a thread exists; leaving the test with an unjoined std::thread would end the
    // process.
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secret", "text/plain");
    });
    // Binding comes before listening so that the port is known for the redirect and the addresses
    // below.
    const int tlsPort = tls.bind_to_any_port("127.0.0.1");
    std::thread tlsThread([&] { tls.listen_after_bind(); });

    // The same refusal after a redirect from plain http.
    httplib::Server plain;
    plain.Get("/go", [tlsPort](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://127.0.0.1:" + std::to_string(tlsPort) + "/");
    });
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread plainThread([&] { plain.listen_after_bind(); });
    // A failure to connect has to come from the certificate, not from a server that is still
    // starting.
    while (!tls.is_running() || !plain.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (const QString& url : {QStringLiteral("https://127.0.0.1:%1/").arg(tlsPort),
                               QStringLiteral("http://127.0.0.1:%1/go").arg(plainPort)}) {
        struct OneRequest : Spider {
            Request request;
            QString name() const override { return QStringLiteral("tls"); }
            std::vector<Request> startRequests() override { return {request}; }
        } spider;
        bool answered = false;
        std::optional<FailureKind> failure;
        QString reason;
        // The callbacks write to locals of this round, and the checks read them straight after
        // crawl(), so the test relies on the request being over when crawl() returns.
        spider.request =
            Request::get(url, [&](const Response&, SpiderOutput&) { answered = true; });
        spider.request.on_failure = [&](const QString& why, FailureKind kind) {
            reason = why;
            failure = kind;
        };
        CrawlEngine engine{EngineSettings{}};
        engine.crawl(spider);
        EXPECT_FALSE(answered) << url.toStdString();
        // An empty optional equals no kind, so a failure that is not reported at all fails here as
        // well.
        EXPECT_EQ(failure, FailureKind::CouldNotConnect)
            << url.toStdString() << ": " << reason.toStdString();
    }

    // Both servers must stop before the joins, because listen_after_bind() holds its thread until
    // then.
    tls.stop();
    plain.stop();
    tlsThread.join();
    plainThread.join();
}

}  // namespace
}  // namespace tomeloom
