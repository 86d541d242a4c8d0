/*
 * Holds one answer and decodes or parses its body only when first asked, then keeps the result.
 * XPath queries go through the parsed document, which is built either straight from the body's
 * bytes or from the decoded text; both ways record which charset was used. The accessors are const
 * yet fill these shared caches.
 */
#include "engine/response.h"

#include "engine/charset.h"

namespace tomeloom {

Response::Response(Request request, QString url, int status, HeaderList headers, QByteArray body,
                   QString remoteAddress)
    : request_(std::move(request)),
      url_(std::move(url)),
      status_(status),
      headers_(std::move(headers)),
      body_(std::move(body)),
      remoteAddress_(std::move(remoteAddress)) {}

Response::~Response() = default;
Response::Response(Response&&) noexcept = default;

QByteArray Response::header(const QByteArray& name) const {
    // Names compare without regard to case and the first match wins; a missing header and an empty
    // one both come back empty.
    const QByteArray wanted = name.toLower();
    for (const auto& header : headers_)
        if (header.first.toLower() == wanted)
            return header.second;
    return {};
}

const QString& Response::text() const {
    if (!text_) {
        DecodedPage decoded = decodePageChecked(body_, header(QByteArrayLiteral("Content-Type")));
        text_ = std::move(decoded.text);
        reading_ = Reading{std::move(decoded.charset), std::move(decoded.declared)};
    }
    return *text_;
}

const HtmlDocument& Response::document() const {
    // Once text() has run, its decoded result is parsed instead of checking the bytes again.
    if (document_)
        return *document_;
    // A page of well-formed UTF-8 is its text's UTF-8 already.
    if (!text_) {
        if (std::optional<QByteArray> charset =
                utf8PageCharset(body_, header(QByteArrayLiteral("Content-Type")))) {
            // text_ stays unset on this path, so a later text() still decodes the body and writes
            // reading_ anew.
            reading_ = Reading{*charset, *charset};
            document_ = std::make_unique<HtmlDocument>(HtmlDocument::parseUtf8(body_));
            return *document_;
        }
    }
    document_ = std::make_unique<HtmlDocument>(HtmlDocument::parse(text()));
    return *document_;
}

QStringList Response::xpath(const QString& expression) const {
    return document().xpath(expression);
}

std::optional<QString> Response::xpathFirst(const QString& expression) const {
    return document().xpathFirst(expression);
}

}  // namespace tomeloom
