#pragma once
// An HTML page parsed by libxml2's HTML parser (broken markup repaired, no network access, no
// entity loading, the page's own charset declaration ignored because the text is already
// decoded), with XPath 1.0 over it. Every expression of the site rules ends in text() or an
// attribute step, so results are strings in document order.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tomeloom {

// A link inside a list: its address as written, its text, and the text of the last <dt> heading
// before it inside the same list (empty when none).
struct PageLink {
    QString href;
    QString text;
    QString heading;
};

// An expression that libxml2 cannot compile or evaluate.
class XPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An expression that used up its budget of steps on a page: one that would run for hours (a
// nested count() over every node, say) ends in a fraction of a second instead. The budget is
// wide enough for any sound rule over the largest chapter index.
class XPathBudgetExceeded : public XPathError {
public:
    using XPathError::XPathError;
};

class HtmlDocument {
public:
    // Parses decoded text. Never throws; text that holds no element gives an empty document.
    static HtmlDocument parse(const QString& text);
    // The same for text given as its UTF-8 bytes, which spares a page that came as well-formed
    // UTF-8 the trip through QString; byte-order marks at its start are skipped like those of
    // decoded text.
    static HtmlDocument parseUtf8(const QByteArray& utf8);

    HtmlDocument(HtmlDocument&&) noexcept;
    HtmlDocument& operator=(HtmlDocument&&) noexcept;
    ~HtmlDocument();

    // True when the text held no HTML document (no root element).
    bool isEmpty() const;

    // The steps one evaluation may take (libxml2's operation count); about a third of a second.
    static constexpr unsigned long kOperationBudget = 20'000'000;

    // All matches as strings (text and attribute values alike), in document order.
    QStringList xpath(const QString& expression) const;  // throws XPathError
    // The first match, or nothing.
    std::optional<QString> xpathFirst(const QString& expression) const;  // throws XPathError

    // For each element the expression selects, in document order: the text as a reader sees
    // it, one line per paragraph (every block element and <br> ends a line), white space at the
    // ends of a line and empty lines dropped. What no reader reads as the text is left out:
    // scripts, styles, forms, navigation (nav, header, footer, and elements whose class or id
    // names "nav"), links, headings and hidden elements.
    std::vector<QStringList> paragraphs(const QString& expression) const;  // throws XPathError
    // For each element the expression selects: the <a href> links inside it, in document order.
    std::vector<std::vector<PageLink>> links(const QString& expression) const;  // throws XPathError

private:
    struct Impl;
    explicit HtmlDocument(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tomeloom
