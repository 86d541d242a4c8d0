#pragma once
// The answer to a request as a callback sees it: the final address after redirects, the status,
// the headers of the final answer and the body, decompressed. Text and the HTML tree are made on
// first use and kept, so several expressions over one page parse it once.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "engine/charset.h"
#include "engine/request.h"
#include "web/html_document.h"

namespace tomeloom {

class Response {
public:
    // `remoteAddress` is the numeric address the answer came from; empty when not known.
    Response(Request request, QString url, int status, HeaderList headers, QByteArray body,
             QString remoteAddress = QString());
    ~Response();
    Response(Response&&) noexcept;

    const Request& request() const { return request_; }
    const QString& url() const { return url_; }
    int status() const { return status_; }
    const HeaderList& headers() const { return headers_; }
    const QByteArray& body() const { return body_; }
    // The value of the first header of that name (any letter case); empty when missing.
    QByteArray header(const QByteArray& name) const;

    const QString& remoteAddress() const { return remoteAddress_; }

    // The body decoded by the charset the answer declares (see charset.h).
    const QString& text() const;
    // The charset the page is read in: that of text(), which the tree is parsed from. Nothing
    // until either has been asked for.
    struct Reading {
        QByteArray charset;
        QByteArray declared;
        bool fellBack() const { return charset != declared; }
    };
    const Reading* decoding() const { return reading_ ? &*reading_ : nullptr; }
    QStringList xpath(const QString& expression) const;                  // throws XPathError
    std::optional<QString> xpathFirst(const QString& expression) const;  // throws XPathError
    // The page's tree, for what XPath strings cannot tell (paragraphs, links with their headings).
    const HtmlDocument& document() const;

private:
    Request request_;
    QString url_;
    int status_;
    HeaderList headers_;
    QByteArray body_;
    QString remoteAddress_;
    mutable std::optional<QString> text_;
    mutable std::optional<Reading> reading_;
    mutable std::unique_ptr<HtmlDocument> document_;
};

}  // namespace tomeloom
