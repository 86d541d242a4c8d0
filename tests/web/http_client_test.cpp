/*
 * Runs httpFetch against real loopback sockets. Most tests use a fixture whose server listens on
 * its own thread at a free port and misbehaves in a different way on each route; the last ones
 * prepare bare sockets, or bad addresses, so that no connection comes about. An HTTP error status
 * still counts as an answer, while silence, a broken body, an oversized body or a failed
 * connection is reported as a kind of HttpFailure. Callers rely on that kind, so the tests check
 * it and not just that the fetch failed.
 */
#include "web/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include "tests/testing/sockets.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tomeloom {
namespace {

using namespace std::chrono_literals;

QByteArray gzip(const QByteArray& plain) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the packed data can reach, so the single deflate call
    // below can finish the stream.
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A loopback server with one route per behaviour the client must cope with.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes the target as it came over the wire, query included, so a test can see
            // whether the client re-encoded it.
            res.set_content(req.target + "\n" + req.get_header_value("User-Agent"), "text/plain");
        });
        server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "\n" + req.body, "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo?after=redirect");
        });
        server_.Post("/redirect-post", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo?after=post", 302);
        });
        server_.Get("/redirect-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        server_.Get("/gzip", [this](const httplib::Request& req, httplib::Response& res) {
            // Written on a server thread; the test reads it only after the answer has arrived.
            acceptEncoding_ = req.get_header_value("Accept-Encoding");
            // Not a text/* type, so the server does not compress a second time.
            res.set_header("Content-Encoding", "gzip");
            const QByteArray packed = gzip(QByteArray(5000, 'x') + "end");
            res.set_content(packed.toStdString(), "application/octet-stream");
        });
        server_.Get("/error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<p>server error page</p>", "text/html");
        });
        server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // Holds the answer back until TearDown sets release_. The 20 seconds only bound the
            // wait and are far longer than the client's time-out.
            released_.wait_for(lock, 20s, [this] { return release_; });
            res.set_content("late", "text/plain");
        });
        server_.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            // Promises 1000 bytes but delivers 10: the second call comes with offset 10 and gives
            // up, which closes the connection in the middle of the body.
            res.set_content_provider(1000, "text/html",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             return false;  // closes mid-answer
                                         sink.write("0123456789", 10);
                                         return true;
                                     });
        });
        server_.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
            const size_t size = std::stoul(req.get_param_value("n"));
            if (req.has_param("chunked")) {
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [size, sent = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                        // Sends blocks of 1 MiB and a shorter last one. For 32 MiB and one byte
                        // that is 32 full blocks and then a single byte. The count is kept in
                        // sent, inside the mutable lambda, from one call to the next.
                        static const std::string block(1 << 20, 'a');
                        const size_t n = std::min(block.size(), size - sent);
                        if (n > 0)
                            sink.write(block.data(), n);
                        sent += n;
                        // A chunked body has no length up front, so done() is what marks its end.
                        if (sent == size)
                            sink.done();
                        return true;
                    });
            } else {
                // Not a text type: the server would spend seconds compressing 32 MiB.
                res.set_content(std::string(size, 'a'), "application/octet-stream");
            }
        });
        // Binding is separate from listening so that the port is known before the server thread
        // starts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Neither a request nor the stop() in TearDown may come before the server loop is running.
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }

    void TearDown() override {
        {
            // The flag changes under the lock, so a handler that has just tested it and is about
            // to wait cannot miss the wake-up.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        // Must come before the join: a handler still waiting in /stall would otherwise hold the
        // server thread up until its 20 seconds are over.
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromLatin1(path));
    }

    HttpRequest get(const char* path) const {
        HttpRequest request;
        request.url = url(path);
        request.timeout = 2s;
        return request;
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::string acceptEncoding_;
};

TEST_F(HttpClientTest, GetSendsQueryAndHeaders) {
    HttpRequest request = get("/echo?q=ab+c&p=2");
    request.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("Tomeloom-Test/1.0"));
    const HttpResponse response = httpFetch(request);
    ASSERT_TRUE(response.ok()) << response.error.toStdString();
    EXPECT_EQ(response.status, 200);
    // The plus sign in the query reaches the server as it was written, neither escaped nor turned
    // into a space.
    EXPECT_EQ(response.body, QByteArray("/echo?q=ab+c&p=2\nTomeloom-Test/1.0"));
    EXPECT_TRUE(response.error.isEmpty());
}

TEST_F(HttpClientTest, PostSendsTheFormBody) {
    HttpRequest request = get("/form");
    request.method = HttpRequest::Method::Post;
    request.formBody = "searchkey=%E6%96%97+x";
    const HttpResponse response = httpFetch(request);
    ASSERT_TRUE(response.ok()) << response.error.toStdString();
    // The client adds the form content type by itself, and the body, already encoded, is sent
    // untouched.
    EXPECT_EQ(response.body,
              QByteArray("application/x-www-form-urlencoded\nsearchkey=%E6%96%97+x"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttp) {
    HttpResponse response = httpFetch(get("/redirect"));
    ASSERT_TRUE(response.ok()) << response.error.toStdString();
    EXPECT_TRUE(response.body.startsWith("/echo?after=redirect\n"));
    // The server may redirect with a bare path; finalUrl is the full address the answer came from.
    EXPECT_EQ(response.finalUrl, url("/echo?after=redirect"));

    // A search form answering 302 leads to a GET of the result page, as in a browser.
    HttpRequest post = get("/redirect-post");
    post.method = HttpRequest::Method::Post;
    post.formBody = "a=b";
    response = httpFetch(post);
    ASSERT_TRUE(response.ok()) << response.error.toStdString();
    // /echo is registered for GET only, so a client that repeated the POST would not get this
    // body.
    EXPECT_TRUE(response.body.startsWith("/echo?after=post\n"));

    response = httpFetch(get("/redirect-file"));
    // A redirect to a file address ends the fetch. It is no connection failure, and no file
    // content may appear in the body.
    EXPECT_EQ(response.failure, HttpFailure::Other);
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HttpClientTest, CompressedAnswerIsDecompressed) {
    const HttpResponse response = httpFetch(get("/gzip"));
    ASSERT_TRUE(response.ok()) << response.error.toStdString();
    EXPECT_EQ(response.body, QByteArray(5000, 'x') + "end");
    // The client must have offered gzip itself, as the request sets no such header.
    EXPECT_NE(acceptEncoding_.find("gzip"), std::string::npos) << acceptEncoding_;
}

TEST_F(HttpClientTest, ErrorStatusIsStillAnAnswer) {
    const HttpResponse response = httpFetch(get("/error"));
    EXPECT_TRUE(response.ok());
    // ok() speaks of the transfer and not of the status, so callers have to look at the status
    // themselves.
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, QByteArray("<p>server error page</p>"));
}

TEST_F(HttpClientTest, SilenceAfterConnectingIsATimeOut) {
    HttpRequest request = get("/stall");
    // Well below the server's 20 seconds, so it is the client that gives up first.
    request.timeout = 1s;
    const HttpResponse response = httpFetch(request);
    EXPECT_EQ(response.failure, HttpFailure::TimedOut) << response.error.toStdString();
    // A time-out after connecting counts as a failed connection too, although its kind differs
    // from CouldNotConnect.
    EXPECT_TRUE(response.connectionFailed());
    EXPECT_FALSE(response.error.isEmpty());
}

TEST_F(HttpClientTest, AnswerCutShortHasBrokenOff) {
    const HttpResponse response = httpFetch(get("/broken"));
    EXPECT_EQ(response.failure, HttpFailure::BrokeOff) << response.error.toStdString();
    // The ten bytes that did arrive are not handed out, so half a page cannot pass for a whole
    // one.
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HttpClientTest, AnswersOver32MiBFail) {
    const qint64 cap = qint64(32) * 1024 * 1024;
    struct Case {
        const char* path;
        bool ok;
    };
    // The strings are named variables because the cases below keep only pointers into them.
    const std::string exact = "/sized?n=" + std::to_string(cap);
    // One byte past the limit: 33,554,432 bytes are accepted and 33,554,433 are not.
    const std::string over = "/sized?n=" + std::to_string(cap + 1);
    const std::string exactChunked = exact + "&chunked=1";
    const std::string overChunked = over + "&chunked=1";
    // With a length the size is known up front; chunked, it shows only while receiving.
    const Case cases[] = {{exact.c_str(), true},
                          {over.c_str(), false},
                          {exactChunked.c_str(), true},
                          {overChunked.c_str(), false}};
    for (const auto& c : cases) {
        const HttpResponse response = httpFetch(get(c.path));
        EXPECT_EQ(response.ok(), c.ok) << c.path << " " << response.error.toStdString();
        // A refused answer leaves no partial body, even when chunks had been received before the
        // limit was passed.
        EXPECT_EQ(response.body.size(), c.ok ? cap : 0) << c.path;
        if (!c.ok) {
            EXPECT_EQ(response.failure, HttpFailure::Other) << c.path;
        }
    }
}

// A bound socket that listens to nobody: connecting is refused at once.
TEST(HttpClientFailures, RefusedConnectionCouldNotConnect) {
    // The socket stays open until the fetch is over, which keeps the port taken so that no other
    // program can start listening on it.
    const testing_support::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port was left at zero, so bind picked a free one; getsockname tells which.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);

    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    const HttpResponse response = httpFetch(request);
    EXPECT_EQ(response.failure, HttpFailure::CouldNotConnect) << response.error.toStdString();
    EXPECT_FALSE(response.error.isEmpty());
    testing_support::closeSocket(fd);
}

// A listener whose accept queue is full drops new connection attempts, so connecting never
// finishes: a connect time-out, which callers treat like a refused connection.
TEST(HttpClientFailures, ConnectTimeOutCouldNotConnect) {
    const testing_support::Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<testing_support::Socket> fillers;
    // The connects are non-blocking, so they return at once even when the queue has no room left
    // for them. The sockets are kept open, since closing them could free places in the queue.
    for (int i = 0; i < 4; ++i) {
        const testing_support::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
        testing_support::setNonBlocking(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the system time to move the fillers into the queue before the real attempt.
    std::this_thread::sleep_for(50ms);

    HttpRequest request;
    request.url = QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
    request.timeout = 1s;
    const HttpResponse response = httpFetch(request);
    // The kind is CouldNotConnect and not TimedOut: what counts is that no connection was made,
    // unlike in the /stall test, where the server had accepted it.
    EXPECT_EQ(response.failure, HttpFailure::CouldNotConnect) << response.error.toStdString();
    for (const testing_support::Socket fd : fillers)
        testing_support::closeSocket(fd);
    testing_support::closeSocket(listener);
}

TEST(HttpClientFailures, MalformedAddressIsAnotherFailure) {
    // An address without a host, one with a scheme other than HTTP, and text that is no address at
    // all.
    for (const char* address : {"http://", "ftp://127.0.0.1/x", "not a url"}) {
        HttpRequest request;
        request.url = QString::fromLatin1(address);
        const HttpResponse response = httpFetch(request);
        EXPECT_EQ(response.failure, HttpFailure::Other) << address;
        // Callers can thus tell a bad address from a server that cannot be reached.
        EXPECT_FALSE(response.connectionFailed()) << address;
    }
}

}  // namespace
}  // namespace tomeloom
