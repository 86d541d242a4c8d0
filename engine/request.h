#pragma once
// A request of a crawl: what to fetch and which callback gets the answer. The callback is any
// callable, so a spider binds its own member function and whatever extra arguments the answer
// needs (a chapter number, say) into it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

namespace tomeloom {

class Response;
class SpiderOutput;

using Callback = std::function<void(const Response&, SpiderOutput&)>;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QString url;
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
    // Sent in addition to the crawl's default headers; a header of the same name replaces the
    // default one.
    HeaderList headers;
    // Neither dropped as a duplicate nor held against the allowed domains.
    bool dont_filter = false;
    Callback callback;

    // How often this request has been retried so far; the engine counts it.
    int retry_times = 0;

    static Request get(QString url, Callback callback, bool dontFilter = false) {
        Request request;
        request.url = std::move(url);
        request.callback = std::move(callback);
        request.dont_filter = dontFilter;
        return request;
    }
    // "<GET http://...>", the form in which the crawl log names a request.
    QString describe() const {
        return QStringLiteral("<") + QString::fromLatin1(method) + QStringLiteral(" ") + url +
               QStringLiteral(">");
    }
};

}  // namespace tomeloom
