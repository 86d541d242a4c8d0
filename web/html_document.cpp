#include "html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <mutex>

namespace tomeloom {
namespace {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct ContextDeleter {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct CompiledDeleter {
    void operator()(xmlXPathCompExpr* expression) const { xmlXPathFreeCompExpr(expression); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlCharDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlText = std::unique_ptr<xmlChar, XmlCharDeleter>;

// libxml2 sets up its globals on first use; page threads must not race for that.
void initParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

QString takeText(xmlChar* raw) {
    XmlText text(raw);
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text.get())) : QString();
}

// Collects the first error of an evaluation instead of letting libxml2 print it.
void captureError(void* user, xmlErrorPtr error) {
    auto* message = static_cast<QString*>(user);
    if (message->isEmpty() && error != nullptr && error->message != nullptr)
        *message = QString::fromUtf8(error->message).trimmed();
}

[[noreturn]] void throwXPathError(const QString& error, const QString& expression) {
    const QString reason = error.isEmpty() ? QStringLiteral("error") : error;
    throw XPathError(QStringLiteral("XPath %1: %2").arg(reason, expression).toStdString());
}

// Some evaluation errors (an unknown function) bypass the context's handler and would be printed.
void ignoreGenericError(void*, const char*, ...) {}

}  // namespace

struct HtmlDocument::Impl {
    std::unique_ptr<xmlDoc, DocDeleter> doc;
};

HtmlDocument::HtmlDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

HtmlDocument HtmlDocument::parse(const QString& text) {
    initParserOnce();
    auto impl = std::make_unique<Impl>();
    // A byte-order mark that survived decoding would otherwise become text before the root.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QChar(0xFEFF))
        ++start;
    const QByteArray utf8 = QStringView(text).mid(start).toUtf8();
    if (!utf8.trimmed().isEmpty()) {
        // COMPACT keeps short text inside its node: fewer allocations on large result pages.
        // HUGE lifts the parser's 10 MB cap on one text node, which would cut a long chapter
        // short without a word; the size of a page is bounded where it is fetched.
        const int options = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                            HTML_PARSE_RECOVER | HTML_PARSE_COMPACT | XML_PARSE_HUGE;
        impl->doc.reset(
            htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options));
    }
    return HtmlDocument(std::move(impl));
}

bool HtmlDocument::isEmpty() const {
    return !impl_->doc || xmlDocGetRootElement(impl_->doc.get()) == nullptr;
}

QStringList HtmlDocument::xpath(const QString& expression) const {
    QString error;
    // libxml2 keeps this handler per thread.
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    std::unique_ptr<xmlXPathContext, ContextDeleter> context(xmlXPathNewContext(impl_->doc.get()));
    if (!context)
        throw XPathError("XPath: out of memory");
    context->error = captureError;
    context->userData = &error;
    context->node = reinterpret_cast<xmlNode*>(impl_->doc.get());

    const QByteArray source = expression.toUtf8();
    std::unique_ptr<xmlXPathCompExpr, CompiledDeleter> compiled(
        xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(source.constData())));
    if (!compiled) {
        throwXPathError(error, expression);
    }
    // An empty page has no tree to search, but a broken expression is still an error on it.
    if (isEmpty())
        return {};

    std::unique_ptr<xmlXPathObject, ObjectDeleter> result(
        xmlXPathCompiledEval(compiled.get(), context.get()));
    if (!result) {
        throwXPathError(error, expression);
    }

    QStringList out;
    if (result->type == XPATH_NODESET) {
        xmlNodeSet* nodes = result->nodesetval;
        if (nodes == nullptr)
            return out;
        xmlXPathNodeSetSort(nodes);
        out.reserve(nodes->nodeNr);
        for (int i = 0; i < nodes->nodeNr; ++i)
            out << takeText(xmlXPathCastNodeToString(nodes->nodeTab[i]));
    } else {
        out << takeText(xmlXPathCastToString(result.get()));
    }
    return out;
}

std::optional<QString> HtmlDocument::xpathFirst(const QString& expression) const {
    QStringList all = xpath(expression);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

}  // namespace tomeloom
