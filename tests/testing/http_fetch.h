#pragma once
// One HTTP request on a libcurl easy handle, made from the calling thread and waited for: the
// tests' own client, for fetching what a fake site serves independently of the program's crawl
// engine.
//
// Redirects are followed (http and https only, after a redirect too), compressed answers come
// back decompressed, TLS certificates are verified and the status code is only reported, never
// judged: an error page is an answer like any other. The time-out guards each wait, not the whole
// transfer: connecting must finish within it and no wait for data may last longer, so a large
// page that keeps arriving is never cut off.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <chrono>

namespace tomeloom {

struct HttpRequest {
    enum class Method { Get, Post };

    QString url;
    Method method = Method::Get;
    // POST only: sent as application/x-www-form-urlencoded, already encoded.
    QByteArray formBody;
    QMap<QString, QString> headers;
    std::chrono::milliseconds timeout{10000};
    // Larger answers (after decompression) are a failure rather than a memory hazard.
    qint64 maxBodyBytes = qint64(32) * 1024 * 1024;
};

enum class HttpFailure {
    None,
    // No connection (TLS handshake and certificate check included), a connect time-out too.
    CouldNotConnect,
    // The connection was made and then broke off.
    BrokeOff,
    // Connected, then no data for longer than the time-out.
    TimedOut,
    // Anything else: a bad address, too many redirects, a broken compressed body, a too-large
    // answer.
    Other,
};

struct HttpResponse {
    HttpFailure failure = HttpFailure::None;
    // libcurl's description of the failure; empty on success.
    QString error;
    long status = 0;
    QByteArray body;
    // Where the last redirect led.
    QString finalUrl;

    bool ok() const { return failure == HttpFailure::None; }
    // A failure that the user sees as "the site did not answer".
    bool connectionFailed() const {
        return failure == HttpFailure::CouldNotConnect || failure == HttpFailure::BrokeOff ||
               failure == HttpFailure::TimedOut;
    }
};

// Never throws for network trouble; every failure is told in the response.
HttpResponse httpFetch(const HttpRequest& request);

}  // namespace tomeloom
