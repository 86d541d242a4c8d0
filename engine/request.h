#pragma once
// A request of a crawl: what to fetch and which callback gets the answer. The callback is any
// callable, so a spider binds its own member function and whatever extra arguments the answer
// needs (a chapter number, say) into it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace tomeloom {

class Response;
class SpiderOutput;

using Callback = std::function<void(const Response&, SpiderOutput&)>;
// Told why a request got no answer for good: refused, failed after its retries, or answered with
// a status that is not 2xx.
using Errback = std::function<void(const QString& reason)>;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What kind of failure ended a request for good, for a caller that answers a time-out otherwise
// than a refusal.
enum class FailureKind {
    Refused,          // stopped before anything was asked (a private address, https to http)
    CouldNotConnect,  // no connection: refused, a failed handshake
    Unresolved,       // the host's name gives no address
    NoAnswer,         // the host never answered the connection within the time allowed
    BrokeOff,         // connected, then the connection broke
    TimedOut,         // connected, then the answer took longer than allowed
    Status,           // answered, with a status that is not 2xx
    Other,
};
using FailureHandler = std::function<void(const QString& reason, FailureKind kind)>;

struct Request {
    QString url;
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
    // Sent in addition to the crawl's default headers; a header of the same name replaces the
    // default one.
    HeaderList headers;
    // Neither dropped as a duplicate nor held against the allowed domains.
    bool dont_filter = false;
    // Never connects to a loopback, link-local or private address, after a redirect neither.
    bool refuse_private_addresses = false;
    // Never connects to such an address once a hop of the request (the first, or one of its
    // redirects) was answered from a public one: an address on the internet cannot lead the crawl
    // into the machine's own network, while one the crawl was given inside it still works.
    bool refuse_private_after_public = false;
    Callback callback;
    Errback errback;
    // Told instead of `errback` when set: the same reason, and its kind.
    FailureHandler on_failure;

    // Limits of this request alone. `timeout` bounds the whole transfer (zero: the crawl's
    // time-out); a request with a time-out of its own is not tried again after any time-out, as
    // that time was all it was given. `stall_timeout` bounds every wait: connecting, and each
    // pause between pieces of the answer (zero: no such bound).
    std::chrono::milliseconds timeout{0};
    std::chrono::milliseconds stall_timeout{0};
    // The largest answer it takes, decompressed (zero: the crawl's limit); a larger one fails
    // it, without a retry.
    qint64 max_size = 0;
    // Its connection is closed once it is done rather than kept for a later request.
    bool fresh_connection = false;
    // The status is not judged: once the retries of a status worth retrying are spent, an answer
    // that is not 2xx reaches the callback like any other.
    bool handle_all_statuses = false;
    // No retry leaves after this moment. A retry that could not leave before it (a server that
    // asks to be left alone for longer) is not made: the request fails at once, or with
    // `handle_all_statuses` its last answer is delivered.
    std::optional<std::chrono::steady_clock::time_point> retry_deadline;

    // How often this request has been retried so far; the engine counts it.
    int retry_times = 0;

    static Request get(QString url, Callback callback, bool dontFilter = false) {
        Request request;
        request.url = std::move(url);
        request.callback = std::move(callback);
        request.dont_filter = dontFilter;
        return request;
    }
    // "<GET http://...>", the form in which the crawl log names a request; always one line.
    QString describe() const {
        return QStringLiteral("<") + QString::fromLatin1(method) + QStringLiteral(" ") +
               escapeControls(url) + QStringLiteral(">");
    }

    // An address (or any text a page supplied) fit for one line of a log: control characters
    // and line separators percent-encoded, as they would travel in an address.
    static QString escapeControls(const QString& text) {
        const auto isControl = [](QChar c) {
            const char16_t u = c.unicode();
            return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        };
        if (std::none_of(text.begin(), text.end(), isControl))
            return text;
        QString out;
        for (const QChar c : text) {
            if (!isControl(c)) {
                out += c;
                continue;
            }
            for (const char byte : QString(c).toUtf8())
                out += QLatin1Char('%') + QString::number(static_cast<unsigned char>(byte), 16)
                                              .rightJustified(2, QLatin1Char('0'))
                                              .toUpper();
        }
        return out;
    }
};

}  // namespace tomeloom
